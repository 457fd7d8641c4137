// Checksum kernels of the packaging tool.
//
// The checksum is the reflected CRC-32 with polynomial 0x04C11DB7 (bit-reversed
// 0xEDB88320): the register is shifted right, the least significant bit of
// every byte is taken first.  A kernel takes the running register and returns
// it updated; it neither inverts the register on entry nor on exit, so the
// caller owns the initial value (0xFFFFFFFF for a packaged image) and calls
// over consecutive pieces of a stream chain into the result of one call over
// the whole stream.
//
// Every kernel gives the same register as the byte-at-a-time table loop for
// every input.  Which kernels exist depends on the target; which of them can
// run depends on the processor, so the tool asks for the fastest one once at
// start-up.  This header is internal to the tool, its tests and its benchmark.
#ifndef KAVRON_TOOLS_CRC_KERNELS_H
#define KAVRON_TOOLS_CRC_KERNELS_H

#include <cstddef>
#include <cstdint>

namespace kavron::crc {

using Kernel = std::uint32_t (*)(std::uint32_t crc, const unsigned char *data, std::size_t len);

struct Variant {
    const char *name;  // short, stable: "bytewise", "slice16", "pclmul", ...
    Kernel kernel;
    bool (*runnable)();  // does this processor have what the kernel needs?
};

// Every kernel built into this program, slowest first.  The first is always
// the portable byte-at-a-time loop and the second the portable slicing-by-16.
const Variant *variants(std::size_t *count);

// The fastest kernel this processor can run.
const Variant &fastest();

// Portable kernels, always present.
std::uint32_t bytewise(std::uint32_t crc, const unsigned char *data, std::size_t len);
std::uint32_t slice16(std::uint32_t crc, const unsigned char *data, std::size_t len);

}  // namespace kavron::crc

#endif

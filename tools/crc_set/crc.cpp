// crc: packages a linked application image for the module.
//
//   crc <infile> <outfile> [maxfilesize]
//   crc --version
//
// The packaged image is an 8-byte header (payload length, then checksum, both
// 32-bit little-endian), the input's bytes unchanged, and optional zero
// padding up to maxfilesize bytes in all.  The command measures and checksums
// the input, writes the image, pads it, and reads it back to verify it.  Every
// outcome is one line on standard output; every failure ends with "FAIL" and
// exit status 1.
//
// The checksum is the reflected CRC-32 with polynomial 0x04C11DB7 (0xEDB88320
// bit-reversed), register starting at 0xFFFFFFFF, no final inversion: the
// value stored is the bitwise complement of the common (zlib) CRC-32.
//
// The work is described in 1024-byte chunks and the messages speak of them,
// but the streams are unbuffered and the data moves in large blocks made of
// whole chunks, so that the system is not asked for every kilobyte.  Only
// the bytes a read returns are ever looked at, so the block is not cleared
// before each read; the header, which is decoded whatever the count, is.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crc_kernels.h"

static_assert(sizeof(unsigned int) == 4, "the register is a 32-bit unsigned int");

namespace {

// ---------------------------------------------------------------------------
// Messages.  Their texts are the command's interface; all of them are here.

__attribute__((format(printf, 1, 2))) void line(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

namespace say {

void usage() { line("usage: crc <infile> <outfile> [maxfilesize]"); }
void open_fail(const char *name) { line("file: %s open fail!", name); }
void size_mismatch() { line("fileSize != fileEnd"); }
void short_copy(int read, int written) { line("len read:%d; len write:%d", read, written); }
void padding(int length) { line("remainSize:%d", length); }
void no_memory() { line("malloc fail!!"); }
void short_padding(int length, long long written) { line("remainSize:%d; len write:%lld", length, written); }
void final_open_fail(const char *name) {
    const int error = errno;
    line("final check, file: %s open fail!", name);
    errno = error;
    std::perror("open:");
}
void header_mismatch(
    std::int32_t header_length, long long output_end, int input_length, unsigned header_crc, unsigned crc) {
    line("fileSize_check:%d; fileEnd:%lld; fileSize:%d; crc_check:%u; crc:%u", header_length, output_end, input_length,
        header_crc, crc);
}
void crc_mismatch(unsigned recomputed, unsigned crc) { line("crc_check:%u; crc:%u", recomputed, crc); }
void success(int input_length, unsigned crc) {
    line("SUCCESS!! fileSize:0x%x crc value:0x%x", static_cast<unsigned>(input_length), crc);
}
void fail() { line("FAIL"); }

// Failures that the lines above do not describe.
void read_fail(const char *name) { line("file: %s read fail!", name); }
void write_fail(const char *name) { line("file: %s write fail!", name); }
void too_large(const char *name, long long limit) { line("file: %s too large! (more than %lld bytes)", name, limit); }
void size_out_of_range(const char *text) { line("maxfilesize: %s out of range! (%d to %d)", text, INT_MIN, INT_MAX); }

}  // namespace say

// ---------------------------------------------------------------------------
// Checksum.

unsigned int gCrcTable[256];

// The fastest kernel of this processor, chosen once in initCrcTable; every
// kernel gives the register of the table loop below.  A build with
// KAVRON_CRC_TABLE_LOOP_ONLY keeps to the loop (the tests run it too).
kavron::crc::Kernel g_fast_crc = nullptr;

void initCrcTable() {
    for (unsigned int i = 0; i < 256; ++i) {
        unsigned int c = i;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        gCrcTable[i] = c;
    }
#ifndef KAVRON_CRC_TABLE_LOOP_ONLY
    g_fast_crc = kavron::crc::fastest().kernel;
#endif
}

unsigned int crc32(unsigned int crc, unsigned char *data, int len) {
    if (len <= 0) return crc;
    if (g_fast_crc != nullptr) return g_fast_crc(crc, data, static_cast<std::size_t>(len));
    for (int i = 0; i < len; ++i) crc = gCrcTable[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
    return crc;
}

// ---------------------------------------------------------------------------
// Packaged image.

constexpr long long kChunk = 1024;
constexpr std::size_t kBlock = 256 * 1024;  // whole chunks
static_assert(kBlock % kChunk == 0, "blocks are made of whole chunks");

constexpr int kHeaderSize = 8;
// Sizes are signed 32-bit numbers, the header included.
constexpr long long kMaxPayload = INT_MAX - kHeaderSize;

constexpr unsigned int kCrcStart = 0xFFFFFFFFu;

unsigned char g_block[kBlock];

void put32le(unsigned char *p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

std::uint32_t get32le(const unsigned char *p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// maxfilesize, read by the rules of atoi (leading white space, an optional
// sign, decimal digits up to the first other character, 0 when there are
// none), except that a number outside the int range is refused instead of
// overflowing.
bool parse_size(const char *text, int *value) {
    const char *p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    long long magnitude = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        magnitude = magnitude * 10 + (*p - '0');
        if (magnitude > -static_cast<long long>(INT_MIN)) return false;
    }
    const long long v = negative ? -magnitude : magnitude;
    if (v > INT_MAX) return false;
    *value = static_cast<int>(v);
    return true;
}

long long end_position(FILE *f) { return std::fseek(f, 0, SEEK_END) == 0 ? std::ftell(f) : -1; }

struct Command {
    const char *in_name;
    const char *out_name;
    int max_file_size = 0;

    FILE *in = nullptr;
    FILE *out = nullptr;
    int file_size = 0;  // input length
    unsigned crc = 0;   // its checksum
    int padding_size = 0;

    int fail() {
        say::fail();
        if (in != nullptr) std::fclose(in);
        if (out != nullptr) std::fclose(out);
        in = out = nullptr;
        return 1;
    }

    bool open_input() {
        in = std::fopen(in_name, "rb");
        if (in == nullptr) {
            say::open_fail(in_name);
            return false;
        }
        std::setvbuf(in, nullptr, _IONBF, 0);
        // Refuse what cannot fit before reading it; measure() checks again for
        // inputs that have no size of their own.
        struct stat st;
        if (fstat(fileno(in), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > kMaxPayload) {
            say::too_large(in_name, kMaxPayload);
            return false;
        }
        return true;
    }

    bool measure() {
        long long total = 0;
        unsigned sum = kCrcStart;
        while (!std::feof(in)) {
            const std::size_t n = std::fread(g_block, 1, kBlock, in);
            if (n < kBlock && std::ferror(in)) {
                say::read_fail(in_name);
                return false;
            }
            total += static_cast<long long>(n);
            if (total > kMaxPayload) {
                say::too_large(in_name, kMaxPayload);
                return false;
            }
            sum = crc32(sum, g_block, static_cast<int>(n));
        }
        if (end_position(in) != total) {
            say::size_mismatch();
            return false;
        }
        file_size = static_cast<int>(total);
        crc = sum;
        return true;
    }

    bool create_output() {
        // Only a regular file is replaced: removing a directory, a device or a
        // pipe that happens to carry the name would be a disaster.
        struct stat st;
        if (stat(out_name, &st) == 0 && !S_ISREG(st.st_mode)) {
            say::open_fail(out_name);
            return false;
        }
        std::remove(out_name);
        out = std::fopen(out_name, "wb+");
        if (out == nullptr) {
            say::open_fail(out_name);
            return false;
        }
        std::setvbuf(out, nullptr, _IONBF, 0);
        return true;
    }

    void write_header() {
        unsigned char header[kHeaderSize];
        put32le(header, static_cast<std::uint32_t>(file_size));
        put32le(header + 4, crc);
        // The count is not checked: a short header cannot pass the verification.
        std::fwrite(header, 1, sizeof header, out);
    }

    bool copy() {
        if (std::fseek(in, 0, SEEK_SET) != 0) {
            say::read_fail(in_name);
            return false;
        }
        long long copied = 0;
        while (!std::feof(in)) {
            const std::size_t n = std::fread(g_block, 1, kBlock, in);
            if (n < kBlock && std::ferror(in)) {
                say::read_fail(in_name);
                return false;
            }
            const std::size_t written = n > 0 ? std::fwrite(g_block, 1, n, out) : 0;
            if (written != n) {
                // Report the chunk in which the writing stopped.
                const long long stop = copied + static_cast<long long>(written);
                const long long start = stop / kChunk * kChunk;
                const long long length = std::min(kChunk, copied + static_cast<long long>(n) - start);
                say::short_copy(static_cast<int>(length), static_cast<int>(stop - start));
                return false;
            }
            copied += static_cast<long long>(n);
        }
        std::fclose(in);
        in = nullptr;
        return close_output();
    }

    bool close_output() {
        const bool flushed = std::fflush(out) == 0;
        const bool closed = std::fclose(out) == 0;
        out = nullptr;
        if (!flushed || !closed) {
            say::write_fail(out_name);
            return false;
        }
        return true;
    }

    bool pad() {
        if (static_cast<long long>(max_file_size) <= static_cast<long long>(file_size) + kHeaderSize) return true;
        padding_size = max_file_size - file_size - kHeaderSize;
        const auto size = static_cast<std::size_t>(padding_size);
        unsigned char *block = static_cast<unsigned char *>(std::calloc(size, 1));
        say::padding(padding_size);
        if (block == nullptr) {
            // Verification will miss the padding and say so.
            say::no_memory();
            return true;
        }
        out = std::fopen(out_name, "ab+");
        if (out == nullptr) {
            std::free(block);
            say::open_fail(out_name);
            return false;
        }
        std::setvbuf(out, nullptr, _IONBF, 0);
        const std::size_t written = std::fwrite(block, 1, size, out);
        const bool flushed = std::fflush(out) == 0;
        const bool closed = std::fclose(out) == 0;
        out = nullptr;
        std::free(block);
        if (written != size) {
            say::short_padding(padding_size, static_cast<long long>(written));
            return false;
        }
        if (!flushed || !closed) {
            say::write_fail(out_name);
            return false;
        }
        return true;
    }

    bool verify() {
        out = std::fopen(out_name, "rb");
        if (out == nullptr) {
            say::final_open_fail(out_name);
            return false;
        }
        std::setvbuf(out, nullptr, _IONBF, 0);
        unsigned char header[kHeaderSize] = {};
        if (std::fread(header, 1, sizeof header, out) < sizeof header && std::ferror(out)) {
            say::read_fail(out_name);
            return false;
        }
        const std::uint32_t header_length = get32le(header);
        const std::uint32_t header_crc = get32le(header + 4);
        const long long output_end = end_position(out);
        if (static_cast<long long>(header_length) + padding_size != output_end - kHeaderSize ||
            static_cast<long long>(header_length) != file_size || header_crc != crc) {
            say::header_mismatch(static_cast<std::int32_t>(header_length), output_end, file_size, header_crc, crc);
            return false;
        }

        if (std::fseek(out, kHeaderSize, SEEK_SET) != 0) {
            say::read_fail(out_name);
            return false;
        }
        unsigned sum = kCrcStart;
        long long remaining = header_length;
        while (remaining > 0 && !std::feof(out)) {
            const std::size_t want = static_cast<std::size_t>(std::min(remaining, static_cast<long long>(kBlock)));
            const std::size_t n = std::fread(g_block, 1, want, out);
            if (n < want && std::ferror(out)) {
                say::read_fail(out_name);
                return false;
            }
            sum = crc32(sum, g_block, static_cast<int>(n));
            remaining -= static_cast<long long>(n);
        }
        if (sum != crc) {
            say::crc_mismatch(sum, crc);
            return false;
        }
        std::fclose(out);
        out = nullptr;
        return true;
    }

    int run() {
        initCrcTable();
        if (!open_input() || !measure() || !create_output()) return fail();
        write_header();
        if (!copy() || !pad() || !verify()) return fail();
        say::success(file_size, crc);
        // Nobody may read success into a line that never arrived.
        return std::ferror(stdout) ? 1 : 0;
    }
};

}  // namespace

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        line("crc (kavron) %s", KAVRON_VERSION);
        return 0;
    }
    if (argc < 3) {
        say::usage();
        say::fail();
        return 1;
    }
    Command command{argv[1], argv[2]};
    if (argc > 3 && !parse_size(argv[3], &command.max_file_size)) {
        say::size_out_of_range(argv[3]);
        say::fail();
        return 1;
    }
    return command.run();
}

// One NOR flash partition kept in a host file (neutral header: std types only).
//
// Erased bytes read 0xFF. Erasing works on whole sectors (4 KiB) or 64 KiB
// blocks, aligned; programming can only clear bits, so programming over data
// that is not erased stores the AND of old and new, as the chip does.
// Anything that reaches outside the partition is refused before the file is
// touched.
#ifndef KAVRON_SIM_FLASH_HOST_H
#define KAVRON_SIM_FLASH_HOST_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace kavron::sim {

class NorPartition {
public:
    static constexpr std::uint32_t kSector = 4096;
    static constexpr std::uint32_t kBlock = 65536;

    NorPartition() = default;
    ~NorPartition();
    NorPartition(const NorPartition &) = delete;
    NorPartition &operator=(const NorPartition &) = delete;

    // Opens the partition file, creating it erased, or growing it with erased
    // bytes to `size` (a multiple of 4 KiB). A file larger than `size` is kept
    // as it is; only the first `size` bytes are used.
    // The file's last name is never followed when it is a symbolic link, and a
    // file with more than one link (shared with another place) is refused.
    bool open(const std::string &path, std::uint32_t size, std::string &error);
    // The same for the file `name` in the directory `dir`, which is never
    // followed either when it is a symbolic link.
    bool open_in(const std::string &dir, const std::string &name, std::uint32_t size, std::string &error);
    void close();
    bool is_open() const { return fd_ >= 0; }
    std::uint32_t size() const { return size_; }

    bool read(std::uint32_t offset, void *buf, std::uint32_t length);
    // `overwrote` is set when a bit had to stay 0 that the data wanted 1
    // (programming over data that was not erased).
    bool program(std::uint32_t offset, const void *buf, std::uint32_t length, bool &overwrote);
    // `unit` is kSector or kBlock; offset and length must be multiples of it.
    bool erase(std::uint32_t offset, std::uint32_t length, std::uint32_t unit);
    // Offset of the end of the data: one past the last byte that is not 0xFF.
    std::uint32_t data_end();

private:
    bool open_at(int dirfd, const std::string &name, std::uint32_t size, std::string &error);
    bool in_range(std::uint32_t offset, std::uint32_t length) const {
        return offset <= size_ && length <= size_ - offset;
    }
    int fd_ = -1;
    std::uint32_t size_ = 0;
};

}  // namespace kavron::sim

#endif

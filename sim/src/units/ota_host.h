// The host half of the application update unit: the stored package and the
// firmware image as files of the storage directory's "flash" folder, written
// so that a kill at any moment leaves either the old or the new content whole
// (neutral header: std types only).
//
//   package.tmp  the package being written (never reported; removed at start)
//   package.new  a package committed since the last boot
//   package.bin  the package installed at a boot (the one before, once a new
//                one is committed, stays until that one is installed)
//   fota.bin     the firmware image
#ifndef KAVRON_SIM_OTA_HOST_H
#define KAVRON_SIM_OTA_HOST_H

#include <cstdint>
#include <string>

namespace kavron::sim::ota {

// What the shared package check (the one kavron-run uses) says of a file.
struct Check {
    bool present = false;  // there is a file
    bool sound = false;    // its header's length and checksum hold
    std::uint32_t length = 0, checksum = 0;
    std::string why;  // the check's first line when it is not sound
};
Check check_file(const std::string &path);

// The package folder: `dir` is the storage directory's "flash" folder.
std::string tmp_path(const std::string &dir);
std::string new_path(const std::string &dir);
std::string bin_path(const std::string &dir);
std::string fota_path(const std::string &dir);
// The package that Crc and reading see: package.new when there is one, else
// package.bin (empty when neither exists).
std::string current_package(const std::string &dir);
bool exists(const std::string &path);
// Removes a file (no error when missing).
void remove_file(const std::string &path);
// rename() followed by an fsync of the folder, so that the rename outlives
// a power loss.
bool rename_durably(const std::string &from, const std::string &to, std::string &error);

// A file written from its start, refused when it is a symbolic link.
class Writer {
public:
    Writer() = default;
    ~Writer();
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    // `truncate`: start empty; otherwise keep the content (for pwrite).
    bool open(const std::string &path, bool truncate, std::string &error);
    bool write_at(std::uint64_t offset, const void *data, std::size_t n, std::string &error);
    // fsync and close.
    bool finish(std::string &error);
    void close();
    bool is_open() const { return fd_ >= 0; }
    std::uint64_t size() const;

private:
    int fd_ = -1;
};

// A file read from its start, piece by piece.
class Reader {
public:
    Reader() = default;
    ~Reader();
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    bool open(const std::string &path);
    // Bytes read (0 at the end), -1 on an error.
    long read(void *buf, std::size_t n);
    void close();
    bool is_open() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace kavron::sim::ota

#endif

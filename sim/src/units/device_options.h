// Small helpers shared by the device units: option values and the storage
// directory (neutral header: std types only).
#ifndef KAVRON_SIM_DEVICE_OPTIONS_H
#define KAVRON_SIM_DEVICE_OPTIONS_H

#include <cstdint>
#include <string>

namespace kavron::sim {

// A decimal count of bytes, optionally followed by K or M (KiB, MiB),
// between `min` and `max`.
bool parse_bytes(const char *text, std::uint64_t min, std::uint64_t max, std::uint64_t &out, std::string &error);
// A decimal integer between `min` and `max`.
bool parse_number(const char *text, std::int64_t min, std::int64_t max, std::int64_t &out, std::string &error);

// A fresh private directory under $TMPDIR (or /tmp); empty on failure.
std::string make_temp_dir();
// Creates a directory (nothing when it exists).
void make_dir(const std::string &path);
// Creates a directory when missing; false and `error` when `path` is not a
// usable directory afterwards.
bool ensure_dir(const std::string &path, std::string &error);
// Removes a directory tree without following symbolic links.
void remove_tree(const std::string &path);
// A directory that make_temp_dir() made (its name, this user's), handed to
// a new image of the program at a restart.
bool is_own_temp_dir(const std::string &path);
// Reads a whole host file; false and `error` when it cannot.
bool read_text_file(const std::string &path, std::string &out, std::string &error);

// The directory that holds the simulated module's storage for this session
// (--fs-root, or the temporary one): the file system in "files", the flash
// partitions in "flash". Set by the file unit when the session begins.
const std::string &storage_dir();
void set_storage_dir(const std::string &dir);

}  // namespace kavron::sim

#endif

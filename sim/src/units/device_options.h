// Small helpers shared by the device units: option values and the storage
// directory (neutral header: std types only).
#ifndef KAVRON_SIM_DEVICE_OPTIONS_H
#define KAVRON_SIM_DEVICE_OPTIONS_H

#include <cstdint>
#include <string>

namespace kavron::sim {

// Option values in the one form of user_input.h, with a message for the
// option: a count of bytes (K, M or G allowed) between `min` and `max`.
bool parse_bytes(const char *text, std::uint64_t min, std::uint64_t max, std::uint64_t &out, std::string &error);
// A whole number (decimal digits only) between `min` and `max`.
bool parse_number(const char *text, std::int64_t min, std::int64_t max, std::int64_t &out, std::string &error);

// Storage for a run without --fs-root: a fresh private directory
// "kavron-sim-<pid>-XXXXXX" under $TMPDIR (or /tmp) holding a file "lock"
// that this process keeps locked (flock) until remove_temp_storage; empty on
// failure. First it removes such directories left by runs that were killed:
// those whose process is gone and whose lock nobody holds.
std::string make_temp_storage();
void remove_temp_storage(const std::string &dir);
// The temporary storage that this process made before it started a new
// image of itself (a restart): taken over, lock and all; empty when `dir`
// is not such a directory of this process.
std::string adopt_temp_storage(const std::string &dir);
// Refuses a storage directory whose "files" or "flash" is a symbolic link or
// anything else but a directory (it would take the storage outside `dir`).
bool check_storage_dir(const std::string &dir, std::string &error);
// Creates a directory (nothing when it exists).
void make_dir(const std::string &path);
// Creates a directory when missing; false and `error` when `path` is not a
// usable directory afterwards.
bool ensure_dir(const std::string &path, std::string &error);
// Removes a directory tree without following symbolic links.
void remove_tree(const std::string &path);

// The directory that holds the simulated module's storage for this session
// (--fs-root, or the temporary one): the file system in "files", the flash
// partitions in "flash". Set by the file unit when the session begins.
const std::string &storage_dir();
void set_storage_dir(const std::string &dir);

}  // namespace kavron::sim

#endif

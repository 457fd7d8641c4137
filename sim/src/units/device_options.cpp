// 64-bit file offsets and inode numbers in the 32-bit build as well (the
// host's directories may hold inode numbers that do not fit 32 bits).
#define _FILE_OFFSET_BITS 64

#include "device_options.h"

#include "user_input.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kavron::sim {

bool parse_bytes(const char *text, std::uint64_t min, std::uint64_t max, std::uint64_t &out, std::string &error) {
  const std::string t = text != nullptr ? text : "";
  std::string why;
  if (parse_byte_size(t, min, max, out, why)) return true;
  error = quoted(t) + " is not a size from " + std::to_string(min) + " to " + std::to_string(max) +
          " bytes (a number, optionally with K, M or G)";
  return false;
}

bool parse_number(const char *text, std::int64_t min, std::int64_t max, std::int64_t &out, std::string &error) {
  const std::string t = text != nullptr ? text : "";
  std::uint64_t v = 0;
  std::string why;
  // Decimal digits only: never below 0, whatever `min` says.
  if (max >= 0 && parse_whole(t, static_cast<std::uint64_t>(min > 0 ? min : 0), static_cast<std::uint64_t>(max), v, why)) {
    out = static_cast<std::int64_t>(v);
    return true;
  }
  error = quoted(t) + " is not a number from " + std::to_string(min) + " to " + std::to_string(max);
  return false;
}

std::string make_temp_dir() {
  const char *base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kavron-sim-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) return std::string();
  return tmpl;
}

namespace {
int remove_one(const char *path, const struct stat *, int, struct FTW *) {
  (void)::remove(path);
  return 0;
}
}  // namespace

void make_dir(const std::string &path) { ::mkdir(path.c_str(), 0755); }

bool ensure_dir(const std::string &path, std::string &error) {
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
    error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || ::access(path.c_str(), R_OK | W_OK | X_OK) != 0) {
    error = path + " is not a directory this program can write";
    return false;
  }
  return true;
}

void remove_tree(const std::string &path) {
  if (!path.empty()) ::nftw(path.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS);
}

namespace {
std::string &storage() {
  static std::string dir;
  return dir;
}
}  // namespace

const std::string &storage_dir() { return storage(); }
void set_storage_dir(const std::string &dir) { storage() = dir; }

}  // namespace kavron::sim

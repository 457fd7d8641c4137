// 64-bit file offsets and inode numbers in the 32-bit build as well (the
// host's directories may hold inode numbers that do not fit 32 bits).
#define _FILE_OFFSET_BITS 64

#include "device_options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ftw.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace kavron::sim {

bool parse_bytes(const char *text, std::uint64_t min, std::uint64_t max, std::uint64_t &out, std::string &error) {
  const std::string t = text != nullptr ? text : "";
  std::size_t i = 0;
  std::uint64_t v = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
    if (v > (UINT64_MAX - 9) / 10) { i = 0; break; }
    v = v * 10 + static_cast<unsigned>(t[i++] - '0');
  }
  std::uint64_t unit = 1;
  if (i > 0 && i + 1 == t.size() && (t[i] == 'K' || t[i] == 'k')) unit = 1024, ++i;
  else if (i > 0 && i + 1 == t.size() && (t[i] == 'M' || t[i] == 'm')) unit = 1024 * 1024, ++i;
  if (i == 0 || i != t.size() || v > max / unit || v * unit < min || v * unit > max) {
    error = "\"" + t + "\" is not a size from " + std::to_string(min) + " to " + std::to_string(max) +
            " bytes (a number, optionally with K or M)";
    return false;
  }
  out = v * unit;
  return true;
}

bool parse_number(const char *text, std::int64_t min, std::int64_t max, std::int64_t &out, std::string &error) {
  const std::string t = text != nullptr ? text : "";
  char *end = nullptr;
  errno = 0;
  const long long v = t.empty() ? 0 : std::strtoll(t.c_str(), &end, 10);
  if (t.empty() || *end != '\0' || errno != 0 || v < min || v > max) {
    error = "\"" + t + "\" is not a number from " + std::to_string(min) + " to " + std::to_string(max);
    return false;
  }
  out = v;
  return true;
}

std::string make_temp_dir() {
  const char *base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kavron-sim-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) return std::string();
  return tmpl;
}

bool is_own_temp_dir(const std::string &path) {
  const char *base = std::getenv("TMPDIR");
  const std::string prefix = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kavron-sim-";
  if (path.size() != prefix.size() + 6 || path.compare(0, prefix.size(), prefix) != 0) return false;
  if (path.find('/', prefix.size()) != std::string::npos) return false;
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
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

bool read_text_file(const std::string &path, std::string &out, std::string &error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  std::stringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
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

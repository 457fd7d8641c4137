// The `fs` group: the module's file system, kept in a host directory.
//
// Module side: the service functions with the module's records. The KVFILE
// and KVDIR records handed out only identify an open handle of the file
// store; their addresses are never handed out twice in one process, so a
// pointer that is not a live record (null, closed, never handed out, of an
// earlier boot) gets the failure result and never reaches another file.
#include "api.h"
#include "device_options.h"
#include "files_host.h"
#include "frame.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

namespace kavron::sim {

namespace {

// 4 MiB, 4194304 bytes, unless --fs-size sets another capacity.
constexpr std::uint64_t kDefaultFsSize = 4 * 1024 * 1024;

// The host side of a KVDIR: the store's listing handle and the dirent that fs_readdir fills and
// returns, so the returned pointer stays valid until the next read or the close.
struct DirRecord {
    int handle;
    struct dirent entry;
};

// The unit's state, made afresh at session start (defaults).
struct State {
    std::string root_option;  // --fs-root
    std::uint64_t size = kDefaultFsSize;
    std::string temp_dir;  // removed at the end when no root was given
    FileStore store;
    // Each live file record's address, mapped to its FileStore handle; a pointer absent from the
    // map is not a live record.
    std::map<KVFILE *, int> files;
    // Directory records own their DirRecord, freed when the entry is erased.
    std::map<KVDIR *, std::unique_ptr<DirRecord>> dirs;
    // Makes the out-of-addresses message appear once per session.
    bool said_no_address = false;
};

State &st() {
    static State s;
    return s;
}

// Kept outside State so that renewing the state does not reset the arena: addresses taken in an
// earlier session are never handed out again.
AddressArena &addresses() {
    static AddressArena a;
    return a;
}

template <typename Record>
Record *new_record() {
    // Zeroed bytes from the arena; null once its reserve is used up, and every later open then
    // fails.
    void *p = addresses().take(sizeof(Record));
    if (p == nullptr && !st().said_no_address) {
        st().said_no_address = true;
        say("files: no fresh address is left for an open file or directory; opening fails from now on");
    }
    return static_cast<Record *>(p);
}

// -1 for any pointer that is not a live file record.
int handle_of(KVFILE *f) {
    auto it = st().files.find(f);
    return it == st().files.end() ? -1 : it->second;
}

DirRecord *dir_of(KVDIR *d) {
    auto it = st().dirs.find(d);
    return it == st().dirs.end() ? nullptr : it->second.get();
}

void fill_dirent(struct dirent *out, const FileStore::Entry &e) {
    std::memset(out, 0, sizeof *out);
    out->type = e.type;
    // Sizes above 0xFFFFFFFF bytes are reported as 0xFFFFFFFF.
    out->size = e.size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<unsigned long>(e.size);
    // The name is cut to fit and stays terminated because the memset cleared the whole record
    // first.
    std::memcpy(out->name, e.name.data(), std::min(e.name.size(), sizeof out->name - 1));
}

// A plain conversion: capacities from opt_size are at most 1 GiB.
long long clamp_size(std::uint64_t v) { return static_cast<long long>(v); }

KVFILE *fs_fopen(const char *path, const char *mode) {
    // The address is taken before the store opens the file and given back if the open fails; the
    // arena never reissues it.
    KVFILE *f = new_record<KVFILE>();
    if (f == nullptr) return nullptr;
    const int h = st().store.fopen(path, mode);
    if (h < 0) {
        addresses().give_back(f, sizeof *f);
        return nullptr;
    }
    st().files[f] = h;
    return f;
}

int fs_fclose(KVFILE *f) {
    const int h = handle_of(f);
    if (h < 0) return -1;
    // The record dies before the store commits, so a failed commit still leaves the pointer
    // closed; the result is the commit's.
    st().files.erase(f);
    addresses().give_back(f, sizeof *f);
    return st().store.fclose(h);
}

int fs_fread(void *buf, size_t size, size_t count, KVFILE *f) {
    const int h = handle_of(f);
    if (h < 0) return 0;
    // Counts whole items, as FileStore::fread returns them.
    return static_cast<int>(st().store.fread(buf, size, count, h));
}

int fs_fwrite(const void *buf, size_t size, size_t count, KVFILE *f) {
    const int h = handle_of(f);
    if (h < 0) return 0;
    return static_cast<int>(st().store.fwrite(buf, size, count, h));
}

// An unknown record passes -1 to the store as the handle.
int fs_fseek(KVFILE *f, long offset, int whence) { return st().store.fseek(handle_of(f), offset, whence); }
long fs_ftell(KVFILE *f) { return static_cast<long>(st().store.ftell(handle_of(f))); }
// whence 0 is from the start of the file.
void fs_frewind(KVFILE *f) { st().store.fseek(handle_of(f), 0, 0); }
int fs_fsize(KVFILE *f) { return static_cast<int>(st().store.fsize(handle_of(f))); }
int fs_fsync(KVFILE *f) { return st().store.fsync(handle_of(f)); }
int fs_ftruncate(KVFILE *f, size_t length) { return st().store.ftruncate(handle_of(f), length); }
// The mode is ignored.
int fs_mkdir(const char *path, unsigned int /*mode*/) { return st().store.mkdir(path); }

KVDIR *fs_opendir(const char *path) {
    KVDIR *d = new_record<KVDIR>();
    if (d == nullptr) return nullptr;
    const int h = st().store.opendir(path);
    if (h < 0) {
        addresses().give_back(d, sizeof *d);
        return nullptr;
    }
    // The DirRecord lives on the heap, owned by the map, so its dirent keeps its address while the
    // map changes.
    auto rec = std::make_unique<DirRecord>();
    std::memset(&rec->entry, 0, sizeof rec->entry);
    rec->handle = h;
    st().dirs[d] = std::move(rec);
    return d;
}

int fs_closedir(KVDIR *d) {
    DirRecord *r = dir_of(d);
    if (r == nullptr) return -1;
    st().store.closedir(r->handle);
    st().dirs.erase(d);
    addresses().give_back(d, sizeof *d);
    return 0;
}

struct dirent *fs_readdir(KVDIR *d) {
    DirRecord *r = dir_of(d);
    if (r == nullptr) return nullptr;
    const FileStore::Entry *e = st().store.readdir(r->handle);
    if (e == nullptr) return nullptr;
    // Overwrites the previous entry: a pointer returned earlier now shows this one.
    fill_dirent(&r->entry, *e);
    return &r->entry;
}

// Positions are indexes into the sorted listing taken at open.
int fs_seekdir(KVDIR *d, unsigned long pos) {
    DirRecord *r = dir_of(d);
    return r == nullptr ? -1 : st().store.seekdir(r->handle, pos);
}

int fs_telldir(KVDIR *d) {
    DirRecord *r = dir_of(d);
    return r == nullptr ? -1 : static_cast<int>(st().store.telldir(r->handle));
}

int fs_remove(const char *path) { return st().store.remove(path); }
int fs_rename(const char *from, const char *to) { return st().store.rename(from, to); }
int fs_access(const char *path, int mode) { return st().store.access(path, mode); }

int fs_stat(const char *path, struct dirent *out) {
    FileStore::Entry e;
    if (out == nullptr || st().store.stat(path, e) != 0) return -1;
    fill_dirent(out, e);
    return 0;
}

// The path argument is not read: there is one file system.
long long fs_total(char *) { return clamp_size(st().store.capacity()); }
long long fs_free(char *) { return clamp_size(st().store.free_bytes()); }
long long fs_used(char *) { return clamp_size(st().store.used()); }

bool opt_root(const char *value, std::string &error) {
    if (value == nullptr || *value == '\0') {
        error = "--fs-root needs a directory";
        return false;
    }
    // The directory is created if needed and refused when files/ or flash/ inside it is a link or
    // not a directory.
    if (!ensure_dir(value, error) || !check_storage_dir(value, error)) return false;
    st().root_option = value;
    return true;
}

bool opt_size(const char *value, std::string &error) {
    // From 4096 bytes to 1 GiB.
    if (parse_bytes(value, 4096, 1ULL << 30, st().size, error)) return true;
    error = "--fs-size: " + error;
    return false;
}

const Option kOptions[] = {
    {"--fs-root", "DIR",
        "keep the module's storage (files/ and flash/) in DIR between runs (default: a temporary directory, removed at "
        "the end)",
        opt_root},
    {"--fs-size", "BYTES", "capacity of the file system (default 4M)", opt_size},
};

// Gives back every record's address (never to be handed out again).
void forget_records() {
    // Must run before the state is renewed, while the maps still name the addresses.
    State &s = st();
    for (auto &f : s.files) addresses().give_back(f.first, sizeof *f.first);
    for (auto &d : s.dirs) addresses().give_back(d.first, sizeof *d.first);
    s.files.clear();
    s.dirs.clear();
}

void defaults() {
    forget_records();
    renew(st());
    // The storage directory is empty until begin() picks one.
    set_storage_dir(std::string());
}

void install() {
    SIM_SET(kAPI_fopen, fs_fopen);
    SIM_SET(kAPI_fclose, fs_fclose);
    SIM_SET(kAPI_fread, fs_fread);
    SIM_SET(kAPI_fwrite, fs_fwrite);
    SIM_SET(kAPI_fseek, fs_fseek);
    SIM_SET(kAPI_ftell, fs_ftell);
    SIM_SET(kAPI_frewind, fs_frewind);
    SIM_SET(kAPI_fsize, fs_fsize);
    SIM_SET(kAPI_fsync, fs_fsync);
    SIM_SET(kAPI_mkdir, fs_mkdir);
    SIM_SET(kAPI_opendir, fs_opendir);
    SIM_SET(kAPI_closedir, fs_closedir);
    SIM_SET(kAPI_readdir, fs_readdir);
    SIM_SET(kAPI_seekdir, fs_seekdir);
    SIM_SET(kAPI_telldir, fs_telldir);
    SIM_SET(kAPI_remove, fs_remove);
    SIM_SET(kAPI_rename, fs_rename);
    SIM_SET(kAPI_access, fs_access);
    SIM_SET(kAPI_stat, fs_stat);
    SIM_SET(kAPI_GetSize, fs_total);
    SIM_SET(kAPI_GetFreeSize, fs_free);
    SIM_SET(kAPI_GetUsedSize, fs_used);
    SIM_SET(kAPI_ftruncate, fs_ftruncate);
    SIM_SET(kAPI_GetFsSize, fs_total);
    SIM_SET(kAPI_GetFsFreeSize, fs_free);
    // Registers the temporary directory under the key that begin() reads back with kept(), so a
    // restarted image adopts it.
    keep_across_restart("files", [] { return st().temp_dir; });
}

void begin() {
    State &s = st();
    std::string dir = s.root_option;
    if (dir.empty()) {
        // The temporary storage lasts the whole run, through restarts.
        const std::string *kept_dir = kept("files");
        // Adopting takes over the lock; if the kept directory is not one this process made, a new
        // one is created instead.
        if (kept_dir != nullptr) s.temp_dir = adopt_temp_storage(*kept_dir);
        if (s.temp_dir.empty()) s.temp_dir = make_temp_storage();
        dir = s.temp_dir;
        if (dir.empty()) {
            say("files: cannot create a temporary directory; the file system is unavailable");
            return;
        }
    }
    set_storage_dir(dir);
    std::string error;
    // The file store is rooted at files/ below the storage directory, with the capacity from
    // --fs-size.
    if (!s.store.open_root(dir + "/files", s.size, error)) {
        say("files: %s; the file system is unavailable", error.c_str());
        return;
    }
    // Existing content is kept even when it exceeds the capacity.
    if (s.store.used() > s.size)
        say("files: %s/files holds %llu bytes, more than --fs-size; writes that grow files will fail", dir.c_str(),
            static_cast<unsigned long long>(s.store.used()));
}

// A restart, or the end of the run: what open files hold and was not
// committed is lost, as when the module stops.
void forget_handles() {
    State &s = st();
    // Uncommitted copies are discarded and descriptors closed before the records' addresses are
    // given back.
    s.store.close_all();
    forget_records();
}

void end() {
    State &s = st();
    // Counted before forget_handles empties the maps.
    if (!s.files.empty() || !s.dirs.empty())
        say("files: %zu file(s) and %zu directory listing(s) left open; what the files held that was not closed or "
            "synced is lost",
            s.files.size(), s.dirs.size());
    forget_handles();
    s.store.close_root();
    // Only the temporary directory is removed; a --fs-root directory stays.
    if (!s.temp_dir.empty()) remove_temp_storage(s.temp_dir);
    s.temp_dir.clear();
}

}  // namespace

// Reads a whole file through the store without a module record; false when it is missing, larger
// than limit or short on reading, and out is then empty.
bool read_module_file(const std::string &path, std::size_t limit, std::string &out) {
    State &s = st();
    out.clear();
    const int h = s.store.fopen(path.c_str(), "r");
    if (h < 0) return false;
    const std::int64_t size = s.store.fsize(h);
    // A file of exactly limit bytes is accepted.
    bool ok = size >= 0 && static_cast<std::uint64_t>(size) <= limit;
    if (ok) {
        out.resize(static_cast<std::size_t>(size));
        ok = s.store.fread(out.data(), 1, out.size(), h) == out.size();
    }
    s.store.fclose(h);
    if (!ok) out.clear();
    return ok;
}

extern const Unit unit_files = {
    .name = "files",
    .options = kOptions,
    .option_count = sizeof kOptions / sizeof kOptions[0],
    .defaults = defaults,
    .install = install,
    .begin = begin,
    .end = end,
    .on_reset = forget_handles,
};

}  // namespace kavron::sim

// The `ota` group: the application package and the firmware image, kept in
// the storage directory's "flash" folder (ota_host.h names the files), and
// the package download over HTTP and FTP (on the web unit's libcurl host,
// web_host.h; builds without the internet services fail it).
//
// The package partition holds one package and is as large as the
// application partition (--flash-app-size).  A package is written to a
// file of its own and committed at Close (fsync, then a rename), so a
// reset, a power cut or a kill while it is written leaves the package
// before it whole.  The first boot after a commit (a reset, a power cut, a
// new run on the same storage) installs it: a sound package is reported on
// standard error and by kAPI_GetPowerUpEvent (KAVRON_SIM_POWER_UP_UPDATE);
// the program that runs stays the same.  Checks of a package are the shared
// package check of kavron-run (sim/run/package.c).
//
// Results: 0 (or a count of bytes) for success, -1 for a failure;
// kAPI_AppDownload the KVAppDwonLoadReturnCode of the table download_result.
#include "api.h"
#include "device_options.h"
#include "frame.h"
#include "net_units.h"
#include "ota_host.h"
#include "raw_value.h"
#if KAVRON_SIM_INTERNET
#include "web_host.h"
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace kavron::sim {

namespace {

constexpr std::uint64_t kFotaAreaBytes = 8u << 20;  // the firmware image area
constexpr UINT32 kDefaultReceiveSeconds = 30;       // recvtimeout 0
constexpr UINT32 kLongestReceiveSeconds = 3600;
constexpr std::size_t kLongestUrl = 2048;

enum class Mode { None, Write, Read };

// A download in flight: the host thread's copy of what it needs and its
// result; the thread touches nothing else.
struct Download {
    std::atomic<int> stop{0};
    std::atomic<bool> finished{false};
    KVAppDwonLoadReturnCode result = KV_APP_DOWNLOAD_FAIL;
    std::string why;  // said on standard error when it failed
};

// The unit's state, made afresh at session start (defaults).
struct State {
    Mode mode = Mode::None;
    ota::Writer writer;
    ota::Reader reader;
    std::uint64_t written = 0;
    bool spoiled = false;                // a write failed: Close drops the package
    bool updated_this_boot = false;      // this boot installed a sound package
    bool reset_ran = false;              // on_reset ran for the boot about to start
    std::shared_ptr<Download> download;  // the last one (in flight until finished)
    std::string said_damaged;            // the damaged package already reported
    bool said_no_internet = false, said_context = false, said_firmware = false;
    unsigned int (*app_partition_size)() = nullptr;
    POWER_UP_REASON (*power_up_event)() = nullptr;
};

State &st() {
    static State s;
    return s;
}

std::string flash_dir() {
    if (storage_dir().empty()) return std::string();
    const std::string dir = storage_dir() + "/flash";
    make_dir(dir);
    return dir;
}

std::uint64_t partition_bytes() { return st().app_partition_size != nullptr ? st().app_partition_size() : 0; }

bool downloading() { return st().download && !st().download->finished.load(); }

// Installs a package committed since the last boot: true when it is sound.
// A package being written when the boot came is dropped.
bool install_committed() {
    const std::string dir = flash_dir();
    if (dir.empty()) return false;
    ota::remove_file(ota::tmp_path(dir));
    ota::remove_file(dir + "/download.tmp");
    const std::string fresh = ota::new_path(dir);
    if (!ota::exists(fresh)) return false;
    const ota::Check c = ota::check_file(fresh);
    std::string error;
    if (!ota::rename_durably(fresh, ota::bin_path(dir), error)) say("update: %s", error.c_str());
    if (!c.sound) {
        say("update: the package written is damaged (%s): nothing is installed", c.why.c_str());
        return false;
    }
    say("update: package of %u bytes (checksum 0x%08X) installed at this boot; it would run now (the simulator goes "
        "on running this program)",
        static_cast<unsigned>(c.length), static_cast<unsigned>(c.checksum));
    return true;
}

void drop_open_package() {
    State &s = st();
    if (s.mode == Mode::Write) {
        s.writer.close();
        const std::string dir = flash_dir();
        if (!dir.empty()) ota::remove_file(ota::tmp_path(dir));
    }
    s.reader.close();
    s.mode = Mode::None;
    s.written = 0;
    s.spoiled = false;
}

// --- The package --------------------------------------------------------------

// "w" (or "wb"): write a new package; "r" (or "rb"): read the stored one.
int package_open(char *mode) {
    State &s = st();
    if (mode == nullptr || s.mode != Mode::None) return -1;
    const std::string m(mode, strnlen(mode, 3));
    const std::string dir = flash_dir();
    if (dir.empty()) return -1;
    if (m == "w" || m == "wb") {
        if (downloading()) return -1;
        std::string error;
        if (!s.writer.open(ota::tmp_path(dir), true, error)) {
            say("package: %s", error.c_str());
            return -1;
        }
        s.mode = Mode::Write;
        s.written = 0;
        s.spoiled = false;
        return 0;
    }
    if (m == "r" || m == "rb") {
        const std::string path = ota::current_package(dir);
        if (path.empty() || !s.reader.open(path)) return -1;
        s.mode = Mode::Read;
        return 0;
    }
    return -1;
}

int package_write(char *data, unsigned int len) {
    State &s = st();
    if (s.mode != Mode::Write || data == nullptr || s.spoiled) return -1;
    if (len == 0) return 0;
    const std::uint64_t room = partition_bytes() > s.written ? partition_bytes() - s.written : 0;
    if (len > room || len > INT_MAX) {
        say("package: %u bytes more do not fit the package partition (%llu bytes, %llu written): the package is "
            "dropped at kAPI_AppPackageClose",
            len, static_cast<unsigned long long>(partition_bytes()), static_cast<unsigned long long>(s.written));
        s.spoiled = true;
        return -1;
    }
    std::string error;
    if (!s.writer.write_at(s.written, data, len, error)) {
        say("package: %s: the package is dropped at kAPI_AppPackageClose", error.c_str());
        s.spoiled = true;
        return -1;
    }
    s.written += len;
    return static_cast<int>(len);
}

int package_read(char *buf, unsigned int len) {
    State &s = st();
    if (s.mode != Mode::Read || buf == nullptr) return -1;
    return static_cast<int>(s.reader.read(buf, std::min<unsigned int>(len, INT_MAX)));
}

int package_close() {
    State &s = st();
    if (s.mode == Mode::None) return -1;
    if (s.mode == Mode::Read) {
        drop_open_package();
        return 0;
    }
    if (s.spoiled) {
        drop_open_package();
        return -1;
    }
    const std::string dir = flash_dir();
    std::string error;
    const bool ok = s.writer.finish(error) && ota::rename_durably(ota::tmp_path(dir), ota::new_path(dir), error);
    if (!ok) say("package: %s: the package before stays", error.c_str());
    drop_open_package();
    return ok ? 0 : -1;
}

// 0 with hasPackage 1, the payload's length and checksum: a sound package;
// 0 with hasPackage 0: none; -1 with hasPackage 0: a damaged one (said once).
int package_crc(KVAppPackageInfo *info) {
    if (info == nullptr) return -1;
    info->hasPackage = 0;
    info->binSize = 0;
    info->crcValue = 0;
    const std::string dir = flash_dir();
    const std::string path = dir.empty() ? std::string() : ota::current_package(dir);
    if (path.empty()) return 0;
    const ota::Check c = ota::check_file(path);
    if (!c.sound) {
        if (st().said_damaged != c.why) say("package: the stored package is damaged: %s", c.why.c_str());
        st().said_damaged = c.why;
        return -1;
    }
    info->hasPackage = 1;
    info->binSize = c.length;
    info->crcValue = c.checksum;
    return 0;
}

// --- The download -------------------------------------------------------------

#if KAVRON_SIM_INTERNET

// How a transfer's end maps onto the service's result: the one table.
KVAppDwonLoadReturnCode download_result(web::Outcome o, long status, int reply, int stopped_by) {
    using web::Outcome;
    switch (o) {
        case Outcome::Ok:
            if (status == 404 || status == 410) return KV_APP_DOWNLOAD_FILE_NOT_EXIST;
            return status == 0 || (status >= 200 && status < 300) ? KV_APP_DOWNLOAD_SUCESSED : KV_APP_DOWNLOAD_FAIL;
        case Outcome::Invalid: return KV_APP_DOWNLOAD_PARAM_INVALID;
        case Outcome::Dns: return KV_APP_DOWNLOAD_DOMAIN_UNKNOWN;
        case Outcome::Connect:
        case Outcome::Tls: return KV_APP_DOWNLOAD_CONN_REJECT;
        case Outcome::Timeout:
        case Outcome::Closed: return KV_APP_DOWNLOAD_RECV_ERR;
        case Outcome::Rejected:
            if (reply == 550 || reply == 450) return KV_APP_DOWNLOAD_FILE_NOT_EXIST;
            return reply == 530 ? KV_APP_DOWNLOAD_CONN_REJECT : KV_APP_DOWNLOAD_FAIL;
        case Outcome::TooBig: return KV_APP_DOWNLOAD_WRITE_PARTITION_FAIL;
        case Outcome::Stopped:
            return stopped_by == web::kStopNetwork ? KV_APP_DOWNLOAD_PDP_ACTIVE_FAIL : KV_APP_DOWNLOAD_FAIL;
        case Outcome::Failed: break;
    }
    return KV_APP_DOWNLOAD_UNKNOWN_ERR;
}

// "ftp://[user[:password]@]host[:port]/path": false when it is not one.
bool ftp_url(const std::string &url, web::FtpServer &server, std::string &path) {
    const std::string scheme = "ftp://";
    if (url.compare(0, scheme.size(), scheme) != 0) return false;
    const std::string rest = url.substr(scheme.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string::npos || slash + 1 >= rest.size()) return false;
    std::string authority = rest.substr(0, slash);
    path = rest.substr(slash);
    server.user = "anonymous";
    server.password = "kavron@";
    const std::size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        const std::string login = authority.substr(0, at);
        authority.erase(0, at + 1);
        const std::size_t colon = login.find(':');
        server.user = login.substr(0, colon);
        server.password = colon == std::string::npos ? std::string() : login.substr(colon + 1);
    }
    const std::size_t colon = authority.rfind(':');
    server.host = authority.substr(0, colon);
    if (colon != std::string::npos) {
        const std::string port = authority.substr(colon + 1);
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
        server.port = std::stoi(port);
        if (server.port < 1 || server.port > 65535) return false;
    }
    return !server.host.empty();
}

// On the host thread: fetch, store in download.tmp, check, commit.
void fetch(Download &d, bool ftp, const std::string &url, long timeout_s, std::size_t limit, const std::string &dir) {
    std::string body;
    if (ftp) {
        web::FtpServer server;
        std::string path;
        ftp_url(url, server, path);
        server.timeout_s = timeout_s;
        web::FtpSession session;
        web::FtpResult r = session.login(server, d.stop);
        if (r.outcome == web::Outcome::Ok) r = session.download(path, limit, d.stop);
        session.logout(d.stop);
        d.result = download_result(r.outcome, 0, r.reply, d.stop.load());
        d.why = r.error.empty() && r.reply != 0 ? "the server answered " + std::to_string(r.reply) : r.error;
        body = std::move(r.data);
    } else {
        web::HttpRequest req;
        req.url = url;
        req.connect_timeout_s = timeout_s;
        req.receive_timeout_s = timeout_s;
        req.max_body = limit;
        web::HttpResponse r = web::http_perform(req, d.stop);
        d.result = download_result(r.outcome, r.status, 0, d.stop.load());
        d.why = r.error.empty() && r.status != 0 ? "the server answered " + std::to_string(r.status) : r.error;
        body = std::move(r.body);
    }
    if (d.result != KV_APP_DOWNLOAD_SUCESSED) return;
    const std::string tmp = dir + "/download.tmp";
    ota::Writer w;
    std::string error;
    if (!w.open(tmp, true, error)) {
        d.result = KV_APP_DOWNLOAD_OPEN_PARTITION_FAIL;
        d.why = error;
        return;
    }
    if (!w.write_at(0, body.data(), body.size(), error) || !w.finish(error)) {
        ota::remove_file(tmp);
        d.result = KV_APP_DOWNLOAD_WRITE_PARTITION_FAIL;
        d.why = error;
        return;
    }
    const ota::Check c = ota::check_file(tmp);
    if (!c.sound) {
        ota::remove_file(tmp);
        d.result = KV_APP_DOWNLOAD_FAIL;
        d.why = "the package fetched is damaged (" + c.why + "); the package before stays";
        return;
    }
    if (d.stop.load() != 0 || !ota::rename_durably(tmp, ota::new_path(dir), error)) {
        ota::remove_file(tmp);
        d.result = d.stop.load() == web::kStopNetwork ? KV_APP_DOWNLOAD_PDP_ACTIVE_FAIL : KV_APP_DOWNLOAD_FAIL;
        d.why = error.empty() ? "stopped" : error;
        return;
    }
    d.result = KV_APP_DOWNLOAD_SUCESSED;
}

void on_data_path_down() {
    if (downloading()) st().download->stop.store(web::kStopNetwork);
}

#endif

// Blocks the calling task until the package has been fetched, checked and
// committed (or not); other tasks run meanwhile.
KVAppDwonLoadReturnCode app_download(KVAppDownloadPram *p) {
    State &s = st();
    // Any byte may stand in the mode: read as an integer before it is used.
    const auto mod = p != nullptr ? raw_value(p->mod) : 0;
    if (p == nullptr || p->url == nullptr ||
        (mod != raw_of(KV_APP_DOWNLOAD_HTTP_MOD) && mod != raw_of(KV_APP_DOWNLOAD_FTP_MOD)))
        return KV_APP_DOWNLOAD_PARAM_INVALID;
#if !KAVRON_SIM_INTERNET
    if (!s.said_no_internet)
        say("app download: this build of the simulator has no internet services (32-bit and ARM Linux builds): "
            "kAPI_AppDownload fails");
    s.said_no_internet = true;
    return KV_APP_DOWNLOAD_FAIL;
#else
    const std::size_t n = strnlen(reinterpret_cast<const char *>(p->url), kLongestUrl + 1);
    if (n > kLongestUrl) return KV_APP_DOWNLOAD_PARAM_INVALID;
    const std::string url(reinterpret_cast<const char *>(p->url), n);
    const bool ftp = mod == raw_of(KV_APP_DOWNLOAD_FTP_MOD);
    web::FtpServer server;
    std::string path;
    if (ftp ? !ftp_url(url, server, path) : url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0)
        return KV_APP_DOWNLOAD_PARAM_INVALID;
    if (!in_task()) {
        if (!s.said_context) say("app download: kAPI_AppDownload waits for the transfer: call it from a task");
        s.said_context = true;
        return KV_APP_DOWNLOAD_FAIL;
    }
    if (downloading() || s.mode == Mode::Write) return KV_APP_DOWNLOAD_OPERATION_BUSY;
    if (!net::data_path_up()) return KV_APP_DOWNLOAD_PDP_ACTIVE_FAIL;
    const std::string dir = flash_dir();
    if (dir.empty()) return KV_APP_DOWNLOAD_OPEN_PARTITION_FAIL;
    const long timeout_s =
        p->recvtimeout == 0 ? kDefaultReceiveSeconds : std::min<UINT32>(p->recvtimeout, kLongestReceiveSeconds);
    const std::size_t limit = static_cast<std::size_t>(partition_bytes());

    auto d = std::make_shared<Download>();
    s.download = d;
    hold_to_wall_clock(+1);
    std::thread worker([d, ftp, url, timeout_s, limit, dir] {
        fetch(*d, ftp, url, timeout_s, limit, dir);
        d->finished.store(true);
    });
    {
        OutsideWait outside("an application download");
        while (!d->finished.load()) {
            if (outside.released()) d->stop.store(web::kStopQuit);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        worker.join();
        hold_to_wall_clock(-1);
        outside.back();  // a task deleted meanwhile ends here
    }
    if (d->result != KV_APP_DOWNLOAD_SUCESSED) say("app download: %s: %s", url.c_str(), d->why.c_str());
    return d->result;
#endif
}

// --- The firmware image -------------------------------------------------------

int fota_begin(void *) {
    if (!st().said_firmware)
        say("fota: the firmware image is written to flash/fota.bin and checked; the simulated firmware does not "
            "change");
    st().said_firmware = true;
    return 0;
}

// (bytes, length, offset): offset 0 starts a new image; an offset past what
// is written (a gap) fails.  The number of bytes written, or -1.
int fota_write(char *data, int len, int offset) {
    if (data == nullptr || len <= 0 || offset < 0 ||
        static_cast<std::uint64_t>(offset) + static_cast<std::uint64_t>(len) > kFotaAreaBytes)
        return -1;
    const std::string dir = flash_dir();
    if (dir.empty()) return -1;
    ota::Writer w;
    std::string error;
    if (!w.open(ota::fota_path(dir), offset == 0, error) || w.size() < static_cast<std::uint64_t>(offset) ||
        !w.write_at(static_cast<std::uint64_t>(offset), data, static_cast<std::size_t>(len), error) ||
        !w.finish(error)) {
        if (!error.empty()) say("fota: %s", error.c_str());
        return -1;
    }
    return len;
}

// 0 when the image written is `size` bytes long and checks as a packaged
// image (header, length and checksum as the packaging tool writes them).
int fota_verify(int size) {
    const std::string dir = flash_dir();
    if (size <= 0 || dir.empty()) return -1;
    ota::Writer w;
    std::string error;
    if (!ota::exists(ota::fota_path(dir)) || !w.open(ota::fota_path(dir), false, error) ||
        w.size() != static_cast<std::uint64_t>(size))
        return -1;
    w.close();
    const ota::Check c = ota::check_file(ota::fota_path(dir));
    if (!c.sound) say("fota: the image written does not check: %s", c.why.c_str());
    return c.sound ? 0 : -1;
}

// --- Power-up reason ------------------------------------------------------------

POWER_UP_REASON power_up_event() {
    if (st().updated_this_boot) return static_cast<POWER_UP_REASON>(KAVRON_SIM_POWER_UP_UPDATE);
    return st().power_up_event != nullptr ? st().power_up_event() : POWER_UP_POWER_KEY;
}

// --- The unit -------------------------------------------------------------------

void defaults() { renew(st()); }

void install() {
    State &s = st();
    // The flash unit's partition size and the power unit's reason, wrapped.
    s.app_partition_size = reinterpret_cast<unsigned int (*)()>(get_entry("kAPI_GetAppPartitionSize"));
    s.power_up_event = reinterpret_cast<POWER_UP_REASON (*)()>(get_entry("kAPI_GetPowerUpEvent"));
    SIM_SET(kAPI_AppPackageOpen, package_open);
    SIM_SET(kAPI_AppPackageWrite, package_write);
    SIM_SET(kAPI_AppPackageRead, package_read);
    SIM_SET(kAPI_AppPackageClose, package_close);
    SIM_SET(kAPI_AppDownload, app_download);
    SIM_SET(kAPI_FotaServiceBegin, fota_begin);
    SIM_SET(kAPI_AppPackageCrc, package_crc);
    SIM_SET(kAPI_FotaImageWrite, fota_write);
    SIM_SET(kAPI_FotaImageVerify, fota_verify);
    SIM_SET(kAPI_GetPowerUpEvent, power_up_event);
#if KAVRON_SIM_INTERNET
    net::on_data_path_down(on_data_path_down);
#endif
    // The boot a reset starts in a new image of the program: on_reset of the
    // old one installed the package.
    keep_across_restart("ota", [] {
        std::string text = st().reset_ran && st().updated_this_boot ? "1" : "0";
        text += st().said_no_internet ? "1" : "0";
        return text;
    });
}

void begin() {
    State &s = st();
    if (const std::string *k = kept("ota"); k != nullptr && k->size() == 2) {
        s.updated_this_boot = (*k)[0] == '1';
        s.said_no_internet = (*k)[1] == '1';
    }
    if (install_committed()) s.updated_this_boot = true;
}

void on_reset() {
    State &s = st();
    drop_open_package();
    s.said_damaged.clear();
    s.updated_this_boot = install_committed();
    s.reset_ran = true;
}

void end() { drop_open_package(); }

}  // namespace

extern const Unit unit_ota = {
    .name = "ota",
    .defaults = defaults,
    .install = install,
    .begin = begin,
    .end = end,
    .on_reset = on_reset,
};

}  // namespace kavron::sim

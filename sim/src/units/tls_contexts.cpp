// The SSL contexts (tls_contexts.h) and the two services that set and read
// them: kAPI_SslSetContextIdMsg and kAPI_SslGetContextIdMsg.  A context is a
// set of TLS settings under an id, 0 to 9, that the internet services name
// (MQTT's kAPI_MqttSslCfg, HTTPS, FTPS).  The settings live in memory: a
// restart of the application starts with every context at its defaults.
//
// Items (kAPI_SslSetContextIdMsg(item, id, value); names in lower case):
//   "sslversion"      0 SSL 3.0 (refused), 1 TLS 1.0, 2 TLS 1.1, 3 TLS 1.2,
//                     4 TLS 1.2 or 1.3 (default), 5 TLS 1.3
//   "seclevel"        0 no check of the server (default), 1 the server's
//                     certificate against "cacert", 2 as 1 and the client's
//                     certificate and key are presented
//   "cacert", "clientcert", "clientkey"
//                     a path in the module's file system (up to 63 bytes,
//                     read when a connection starts), or the PEM text itself
//                     (a value that starts with "-----BEGIN"); "" clears
//   "sni"             0 (default) or 1: send the server's name
//   "ignorelocaltime" 1 (default): certificates' dates are not checked;
//                     0: they are checked against the platform's clock
//   "negotiatetime"   10 to 300 (default 300): handshake time limit, seconds
#include "api.h"
#include "files_host.h"
#include "frame.h"
#include "tls_contexts.h"
#include "trace.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace kavron::sim {
namespace tls {
namespace {

constexpr std::size_t kPathMax = 63;        // the record's path fields hold 64 bytes with the zero
constexpr std::size_t kPemMax = 64 * 1024;  // a certificate or key file, as text
constexpr const char *kPemStart = "-----BEGIN";

Settings g_contexts[kContexts];

void forget_all() {
    for (Settings &s : g_contexts) s = Settings{};
}

bool number(const std::string &value, long lo, long hi, int &out) {
    if (value.empty()) return false;
    char *end = nullptr;
    const long v = std::strtol(value.c_str(), &end, 10);
    if (*end != '\0' || v < lo || v > hi) return false;
    out = static_cast<int>(v);
    return true;
}

bool pem_item(const std::string &value, std::string &path, std::string &pem, std::string &error) {
    if (value.compare(0, std::strlen(kPemStart), kPemStart) == 0) {
        if (value.size() > kPemMax) {
            error = "PEM text longer than 64 KiB";
            return false;
        }
        path.clear();
        pem = value;
        return true;
    }
    if (value.size() > kPathMax) {
        error = "path longer than 63 bytes";
        return false;
    }
    path = value;
    pem.clear();
    return true;
}

bool read_pem(const std::string &path, std::string &pem, std::string &error) {
    if (path.empty()) return true;
    if (!read_module_file(path, kPemMax, pem)) {
        error = "cannot read '" + path + "' from the file system";
        return false;
    }
    return true;
}

// The services.

int set_context_item(char *item, int id, char *value) {
    if (!item || !value) return -1;
    std::string error;
    if (!set_item(id, item, value, error)) {
        trace_note("ssl", "ssl: context %d, item '%s' refused: %s", id, item, error.c_str());
        return -1;
    }
    return 0;
}

void copy_path(UINT8 *field, const std::string &path) {
    std::memset(field, 0, kPathMax + 1);
    std::memcpy(field, path.data(), std::min(path.size(), kPathMax));
}

KVsslContent get_context(int id) {
    KVsslContent out;
    std::memset(&out, 0, sizeof out);
    if (id < 0 || id >= kContexts) {
        out.err = 1;
        return out;
    }
    const Settings &s = g_contexts[id];
    out.err = 0;
    out.ssl_version = static_cast<UINT8>(s.version);
    copy_path(out.ca_cert_path, s.ca_path);
    copy_path(out.client_cert_path, s.cert_path);
    copy_path(out.client_key_path, s.key_path);
    out.enable_SNI = s.sni ? 1 : 0;
    out.auth_mode = static_cast<UINT8>(s.auth);
    out.ignore_local_time = s.ignore_local_time ? 1 : 0;
    out.negotiate_time = static_cast<UINT16>(s.negotiate_s);
    return out;
}

void install() {
    SIM_SET(kAPI_SslSetContextIdMsg, set_context_item);
    SIM_SET(kAPI_SslGetContextIdMsg, get_context);
}

}  // namespace

bool set_item(int id, const std::string &item_in, const std::string &value, std::string &error) {
    if (id < 0 || id >= kContexts) {
        error = "no context " + std::to_string(id) + " (0 to " + std::to_string(kContexts - 1) + ")";
        return false;
    }
    std::string item;
    for (char c : item_in) item += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    Settings next = g_contexts[id];
    int v = 0;
    bool ok = true;
    if (item == "sslversion") {
        ok = number(value, kTls10, kTls13, v);
        next.version = v;
    } else if (item == "seclevel") {
        ok = number(value, kAuthNone, kAuthMutual, v);
        next.auth = v;
    } else if (item == "sni") {
        ok = number(value, 0, 1, v);
        next.sni = v != 0;
    } else if (item == "ignorelocaltime") {
        ok = number(value, 0, 1, v);
        next.ignore_local_time = v != 0;
    } else if (item == "negotiatetime") {
        ok = number(value, 10, 300, v);
        next.negotiate_s = v;
    } else if (item == "cacert") {
        if (!pem_item(value, next.ca_path, next.ca_pem, error)) return false;
    } else if (item == "clientcert") {
        if (!pem_item(value, next.cert_path, next.cert_pem, error)) return false;
    } else if (item == "clientkey") {
        if (!pem_item(value, next.key_path, next.key_pem, error)) return false;
    } else {
        error = "unknown item";
        return false;
    }
    if (!ok) {
        error = "value '" + value + "' out of range";
        return false;
    }
    g_contexts[id] = next;
    return true;
}

bool context(int id, Settings &out, std::string &error) {
    if (id < 0 || id >= kContexts) {
        error = "no SSL context " + std::to_string(id);
        return false;
    }
    out = g_contexts[id];
    return read_pem(out.ca_path, out.ca_pem, error) && read_pem(out.cert_path, out.cert_pem, error) &&
           read_pem(out.key_path, out.key_pem, error);
}

const char *failure_name(Failure f) {
    switch (f) {
        case Failure::kNone: return "no failure";
        case Failure::kBadCertificate: return "bad certificate";
        case Failure::kNameMismatch: return "name mismatch";
        case Failure::kExpired: return "certificate expired";
        case Failure::kTimedOut: return "handshake timed out";
        case Failure::kOther: return "handshake failed";
    }
    return "handshake failed";
}

}  // namespace tls

extern const Unit unit_tls;
const Unit unit_tls = {
    .name = "tls",
    .defaults = tls::forget_all,
    .install = tls::install,
    .on_reset = tls::forget_all,
};

}  // namespace kavron::sim

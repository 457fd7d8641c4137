// The SSL contexts: numbered sets of TLS settings that the application fills
// item by item (kAPI_SslSetContextIdMsg) and that the internet services name
// by their id (MQTT over TLS, HTTPS, FTPS).  Neutral header: std types only
// (no kit header, no OpenSSL).  context() is called with the processor held
// (it reads the module's file system); the host half (tls_host.h) turns the
// settings into an OpenSSL context, on any thread.
#ifndef KAVRON_SIM_TLS_CONTEXTS_H
#define KAVRON_SIM_TLS_CONTEXTS_H

#include <cstdint>
#include <string>

namespace kavron::sim::tls {

// Context ids 0 to kContexts - 1.
constexpr int kContexts = 10;

// Protocol versions ("sslversion"): the versions the client offers.
enum Version : int {
    kSsl30 = 0,   // SSL 3.0: not offered by this platform (set refuses it)
    kTls10 = 1,   // exactly TLS 1.0
    kTls11 = 2,   // exactly TLS 1.1
    kTls12 = 3,   // exactly TLS 1.2
    kTlsAny = 4,  // TLS 1.2 or 1.3, the newest both sides have (the default)
    kTls13 = 5,   // exactly TLS 1.3
};

// How the peer is checked ("seclevel").
enum Auth : int {
    kAuthNone = 0,    // no check of the server's certificate
    kAuthServer = 1,  // the server's certificate against the context's CA (which must be set)
    kAuthMutual = 2,  // as 1, and the client's certificate and key (which must be set) are presented
};

struct Settings {
    int version = kTlsAny;
    int auth = kAuthNone;
    bool sni = false;               // send the server's name (not for an IP address)
    bool ignore_local_time = true;  // do not check certificates' validity dates
    int negotiate_s = 300;          // handshake time limit, seconds (10 to 300)
    // Where the PEM text came from: a path in the module's file system, or
    // empty when the item was set as PEM text (or not at all).
    std::string ca_path, cert_path, key_path;
    // The PEM text itself (what context() read from the paths).
    std::string ca_pem, cert_pem, key_pem;
    // Pre-shared key (binary) and its identity, for the raw session only.
    std::string psk, psk_id;
};

// Why a handshake failed, in the classes the services report.
enum class Failure {
    kNone = 0,
    kBadCertificate,  // not signed by the CA, self-signed, unusable, or the server asked for ours and refused it
    kNameMismatch,    // signed, but for another name
    kExpired,         // signed, but expired or not yet valid at the simulated time
    kTimedOut,        // the handshake did not finish in time (the caller's own finding)
    kOther,           // the peer closed, spoke no TLS, no common version...
};
const char *failure_name(Failure f);

// The settings of context `id`, with the PEM text of its paths read from the
// module's file system now.  false with `error` for an id out of range or a
// file that cannot be read.  With the processor held.
bool context(int id, Settings &out, std::string &error);

// Sets one item of context `id` (names as kAPI_SslSetContextIdMsg takes them:
// "sslversion", "seclevel", "cacert", "clientcert", "clientkey", "sni",
// "ignorelocaltime", "negotiatetime").  false with `error` when the id, the
// item or the value is not accepted (the context is left as it was).
bool set_item(int id, const std::string &item, const std::string &value, std::string &error);

}  // namespace kavron::sim::tls

#endif

// The host half of the SSL contexts (tls_host.h): OpenSSL only, no simulator
// state.
#include "tls_host.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <memory>

namespace kavron::sim::tls {
namespace {

// Deleter so a memory BIO is freed on every return path of configure.
struct BioFree {
    void operator()(BIO *b) const { BIO_free(b); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

// A read-only BIO over the string's bytes without copying them, so pem must outlive the returned
// Bio.
Bio mem_bio(const std::string &pem) { return Bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()))); }

// Takes the earliest queued OpenSSL error as text and discards the rest, so the next call starts
// with an empty queue.
std::string openssl_reason() {
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0) return "no reason given";
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
}

bool is_ipv4(const std::string &host) {
    unsigned char b[4];
    int n = 0;
    char tail = 0;
    unsigned v[4];
    n = std::sscanf(host.c_str(), "%u.%u.%u.%u%c", &v[0], &v[1], &v[2], &v[3], &tail);
    if (n != 4) return false;
    for (int i = 0; i < 4; ++i) {
        if (v[i] > 255) return false;
        b[i] = static_cast<unsigned char>(v[i]);
    }
    (void)b;
    return true;
}

bool set_versions(SSL_CTX *ctx, int version, std::string &error) {
    int lo = 0, hi = 0;
    // Each setting pins one version except kTlsAny, which allows 1.2 up to 1.3; kSsl30 and any
    // other number are refused.
    switch (version) {
        case kTls10: lo = hi = TLS1_VERSION; break;
        case kTls11: lo = hi = TLS1_1_VERSION; break;
        case kTls12: lo = hi = TLS1_2_VERSION; break;
        case kTls13: lo = hi = TLS1_3_VERSION; break;
        case kTlsAny:
            lo = TLS1_2_VERSION;
            hi = TLS1_3_VERSION;
            break;
        default: error = "TLS version " + std::to_string(version) + " is not offered"; return false;
    }
    // The old versions need the lowest security level to be offered at all.
    if (lo < TLS1_2_VERSION) SSL_CTX_set_security_level(ctx, 0);
    if (!SSL_CTX_set_min_proto_version(ctx, lo) || !SSL_CTX_set_max_proto_version(ctx, hi)) {
        error = "TLS version: " + openssl_reason();
        return false;
    }
    return true;
}

}  // namespace

bool configure(SSL_CTX *ctx, const Settings &s, std::int64_t now_ms, std::string &error) {
    if (!ctx) {
        error = "no TLS context";
        return false;
    }
    ERR_clear_error();
    if (!set_versions(ctx, s.version, error)) return false;
    if (s.auth >= kAuthServer) {
        if (s.ca_pem.empty()) {
            error = "the server is to be checked but no CA certificate is set";
            return false;
        }
        X509_STORE *store = SSL_CTX_get_cert_store(ctx);
        Bio bio = mem_bio(s.ca_pem);
        int added = 0;
        // The CA text may hold several certificates; each one the store accepts counts, and the
        // loop ends when no further certificate can be read.
        while (X509 *x = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
            if (X509_STORE_add_cert(store, x) == 1) ++added;
            X509_free(x);
        }
        ERR_clear_error();  // the end of the text reads as an error
        if (added == 0) {
            error = "the CA certificate is not a PEM certificate";
            return false;
        }
        // With peer verification on, a server certificate that fails the store's check ends the
        // handshake, and the verify result tells why.
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    } else {
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    }
    if (s.auth >= kAuthMutual && (s.cert_pem.empty() || s.key_pem.empty())) {
        error = "mutual authentication needs the client certificate and key";
        return false;
    }
    // A client certificate and key are loaded whenever both are set, even below kAuthMutual, and
    // offered if the server asks for one.
    if (!s.cert_pem.empty() || !s.key_pem.empty()) {
        if (s.cert_pem.empty() || s.key_pem.empty()) {
            error = "the client certificate and key go together: only one is set";
            return false;
        }
        Bio cb = mem_bio(s.cert_pem);
        X509 *cert = PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr);
        if (!cert || SSL_CTX_use_certificate(ctx, cert) != 1) {
            if (cert) X509_free(cert);
            error = "the client certificate is not usable: " + openssl_reason();
            return false;
        }
        X509_free(cert);
        // Certificates after the first in the client text form its chain; the context takes
        // ownership of each one it accepts, so only a refused one is freed here.
        while (X509 *extra = PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr)) {
            if (SSL_CTX_add_extra_chain_cert(ctx, extra) != 1) X509_free(extra);
        }
        ERR_clear_error();
        Bio kb = mem_bio(s.key_pem);
        EVP_PKEY *key = PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr);
        if (!key || SSL_CTX_use_PrivateKey(ctx, key) != 1) {
            if (key) EVP_PKEY_free(key);
            error = "the client key is not usable: " + openssl_reason();
            return false;
        }
        EVP_PKEY_free(key);
        // Checked after both are loaded, so a certificate and key from different pairs are refused
        // here rather than at the handshake.
        if (SSL_CTX_check_private_key(ctx) != 1) {
            error = "the client key does not belong to the client certificate";
            ERR_clear_error();
            return false;
        }
    }
    X509_VERIFY_PARAM *param = SSL_CTX_get0_param(ctx);
    if (s.ignore_local_time) {
        X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_NO_CHECK_TIME);
    } else {
        X509_VERIFY_PARAM_clear_flags(param, X509_V_FLAG_NO_CHECK_TIME);
        // Verification uses the simulated time in whole seconds, e.g. now_ms 2500 checks against
        // second 2.
        X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(now_ms / 1000));
    }
    return true;
}

// Returns a context the caller owns and must free; when configuring fails the context is freed
// here and null returned with error set.
SSL_CTX *new_client_ctx(const Settings &s, std::int64_t now_ms, std::string &error) {
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) {
        error = "no TLS context: " + openssl_reason();
        return nullptr;
    }
    if (!configure(ctx, s, now_ms, error)) {
        SSL_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

bool expect_peer(SSL *ssl, const Settings &s, const std::string &host, std::string &error) {
    if (host.empty()) return true;
    const bool ip = is_ipv4(host);
    if (s.sni && !ip && SSL_set_tlsext_host_name(ssl, host.c_str()) != 1) {
        error = "server name: " + openssl_reason();
        return false;
    }
    // Below kAuthServer nothing is checked, so no name is set; an address is matched against the
    // certificate's IP entries, a name against its host names.
    if (s.auth >= kAuthServer) {
        const int ok =
            ip ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) : SSL_set1_host(ssl, host.c_str());
        if (ok != 1) {
            error = "server name to check: " + openssl_reason();
            return false;
        }
    }
    return true;
}

Failure classify_verify(long verify_result) {
    switch (verify_result) {
        case X509_V_OK: return Failure::kNone;
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_CERT_NOT_YET_VALID: return Failure::kExpired;
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
        case X509_V_ERR_EMAIL_MISMATCH: return Failure::kNameMismatch;
        default: return Failure::kBadCertificate;
    }
}

Failure classify_handshake(SSL *ssl) {
    // A failed certificate check outranks the queued errors, and the queue is then discarded.
    const long v = ssl ? SSL_get_verify_result(ssl) : X509_V_OK;
    if (v != X509_V_OK) {
        ERR_clear_error();
        return classify_verify(v);
    }
    Failure f = Failure::kOther;
    // Drains the whole queue, skipping errors from other libraries; when several match, the last
    // one decides, and when none does the result stays kOther.
    while (const unsigned long e = ERR_get_error()) {
        if (ERR_GET_LIB(e) != ERR_LIB_SSL) continue;
        switch (ERR_GET_REASON(e)) {
            case SSL_R_CERTIFICATE_VERIFY_FAILED:
            case SSL_R_SSLV3_ALERT_BAD_CERTIFICATE:
            case SSL_R_SSLV3_ALERT_UNSUPPORTED_CERTIFICATE:
            case SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN:
            case SSL_R_TLSV1_ALERT_UNKNOWN_CA:
            case SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED: f = Failure::kBadCertificate; break;
            case SSL_R_SSLV3_ALERT_CERTIFICATE_EXPIRED: f = Failure::kExpired; break;
            default: break;
        }
    }
    return f;
}

}  // namespace kavron::sim::tls

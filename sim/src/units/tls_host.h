// The host half of the SSL contexts: OpenSSL contexts and sessions made from
// tls::Settings.  Host side only (includes OpenSSL); usable on any thread,
// since it touches no simulator state: the simulated time of day that
// certificates are checked against is passed in by the caller, who reads it
// with the processor held.
//
// The same settings serve every internet service: the raw session
// (kAPI_SslHandShake), MQTT (libmosquitto's MOSQ_OPT_SSL_CTX) and libcurl
// (CURLOPT_SSL_CTX_FUNCTION, which hands over a context of its own to
// configure()).
#ifndef KAVRON_SIM_TLS_HOST_H
#define KAVRON_SIM_TLS_HOST_H

#include "tls_contexts.h"

#include <openssl/ssl.h>

#include <cstdint>
#include <string>

namespace kavron::sim::tls {

// Applies `s` to a client context: versions, the CA to check the server
// against (auth >= kAuthServer), the client's certificate and key, and the
// time certificates are checked at (`now_ms`, ms since the Unix epoch: the
// simulated time of day) unless s.ignore_local_time.  false with `error`
// (the context is then unusable).
bool configure(SSL_CTX *ctx, const Settings &s, std::int64_t now_ms, std::string &error);

// A new client context configured with `s` (SSL_CTX_free it); null with `error`.
SSL_CTX *new_client_ctx(const Settings &s, std::int64_t now_ms, std::string &error);

// Per connection: the server's name (`host`, a name or a dotted IPv4
// address) is sent when s.sni and checked against its certificate when
// s.auth >= kAuthServer.
bool expect_peer(SSL *ssl, const Settings &s, const std::string &host, std::string &error);

// The class of a failed certificate check (SSL_get_verify_result's or
// CURLINFO_SSL_VERIFYRESULT's value); kNone for X509_V_OK.
Failure classify_verify(long verify_result);
// The class of a failed handshake on `ssl`: its certificate check first,
// then the error queue (which this clears).
Failure classify_handshake(SSL *ssl);

}  // namespace kavron::sim::tls

#endif

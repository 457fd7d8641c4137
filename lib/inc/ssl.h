/*
 * SSL/TLS: the stored configuration of an SSL context, and the session
 * record of the raw SSL services.
 *
 * Offsets in the comments are those of the module (32-bit ARM, AAPCS).
 */
#ifndef KAVRON_SSL_H
#define KAVRON_SSL_H

#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Configuration of an SSL context, returned by value from
 * kAPI_SslGetContextIdMsg: 204 bytes.  The paths are unaligned. */
typedef struct {
    UINT32 err;                 /*   0 */
    UINT8 ssl_version;          /*   4 */
    UINT8 ca_cert_path[64];     /*   5 */
    UINT8 client_cert_path[64]; /*  69 */
    UINT8 client_key_path[64];  /* 133 */
    UINT8 enable_SNI;           /* 197 */
    UINT8 auth_mode;            /* 198 */
    UINT8 ignore_local_time;    /* 199 */
    UINT16 negotiate_time;      /* 200 */
} KVsslContent;

/* One SSL session over a connected socket: 100 bytes. */
struct KVSslCtx_s {
    UINT32 ClientId;          /*  0 */
    UINT32 ciphersuitesetflg; /*  4 */
    INT32 ciphersuite[8];     /*  8 */
    UINT8 ssl_version;        /* 40 */
    UINT8 enable_SNI;         /* 41 */
    UINT8 auth_mode;          /* 42 */
    UINT8 ignore_local_time;  /* 43 */
    INT8 *ipstr;              /* 44 */
    INT8 *root_ca;            /* 48 */
    UINT32 root_ca_len;       /* 52 */
    INT8 *client_cert;        /* 56 */
    UINT32 client_cert_len;   /* 60 */
    INT8 *client_key;         /* 64 */
    UINT32 client_key_len;    /* 68 */
    INT8 *psk;                /* 72 */
    UINT32 psk_len;           /* 76 */
    INT8 *psk_id;             /* 80 */
    UINT32 psk_id_len;        /* 84 */
    UINT32 fd;                /* 88 */
    UINT32 timeout_ms;        /* 92 */
    UINT16 negotiate_time;    /* 96 */
};

typedef struct KVSslCtx_s KVSslCtx_t;

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_SSL_H */

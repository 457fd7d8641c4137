/*
 * Socket address records of the platform's IP stack, used by the
 * address-information services.
 *
 * These are the module's own types, not the host's: `sockaddr`, `addrinfo`
 * and `socklen_t` have other layouts here than in a host's <sys/socket.h>
 * and <netdb.h>.  Never include this header in a unit that also includes
 * those.
 *
 * Offsets in the comments are those of the module (32-bit ARM, AAPCS).
 */
#ifndef KAVRON_SOCKETS_H
#define KAVRON_SOCKETS_H

#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef UINT8 u8_t;
typedef UINT16 u16_t;
typedef UINT32 u32_t;
typedef u32_t socklen_t;

/* Generic socket address: 24 bytes. */
struct sockaddr {
    u8_t sa_len;      /*  0 */
    u8_t sa_family;   /*  1 */
    u8_t sa_data[22]; /*  2 */
};

/* One result of an address lookup, chained through ai_next: 32 bytes. */
struct addrinfo {
    int ai_flags;             /*  0 */
    int ai_family;            /*  4 */
    int ai_socktype;          /*  8 */
    int ai_protocol;          /* 12 */
    socklen_t ai_addrlen;     /* 16 */
    struct sockaddr *ai_addr; /* 20 */
    char *ai_canonname;       /* 24 */
    struct addrinfo *ai_next; /* 28 */
};

/* Socket event callback of kAPI_TcpipSocket_with_callback. */
typedef void (*socket_callback)(int, int, u16_t);

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_SOCKETS_H */

/*
 * Packet-data contexts and the socket services: address, descriptor-set,
 * host and time-out records on the platform's INT32 socket numbers.
 *
 * KVsockAddr (16 bytes) is the address that bind, connect, accept, send-to
 * and receive-from take; struct sockaddr of sockets.h (24 bytes) belongs to
 * the address-information services.
 *
 * Offsets in the comments are those of the module (32-bit ARM, AAPCS,
 * enumerations in the smallest of 1, 2 or 4 bytes).
 */
#ifndef KAVRON_TCPIP_H
#define KAVRON_TCPIP_H

#include "enum_width.h"
#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Time-out of kAPI_TcpipSelect: 8 bytes. */
typedef struct {
    INT32 tv_sec;  /* 0 */
    INT32 tv_usec; /* 4 */
} KVtimeval;

/* Address type of a packet-data context: 1 byte on the module. */
enum KAVRON_PACKED KVnetType { TCPIP_PDP_IPV4V6 = 0, TCPIP_PDP_IPV4 = 1, TCPIP_PDP_IPV6 = 2, TCPIP_PDP_INVALID = 3 };

/* Addresses of a packet-data context: 24 bytes. */
struct KVipInfo {
    enum KVnetType type; /* 0 */
    UINT32 ip4;          /* 4 */
    UINT32 ip6[4];       /* 8 */
};

/* Descriptor set of kAPI_TcpipSelect, one bit per socket: 32 bytes. */
typedef struct {
    UINT8 fd_bits[32]; /* 0 */
} KVfdSet;

/* Result of kAPI_TcpipGethostbyname: 20 bytes. */
typedef struct {
    INT8 *h_name;       /*  0 */
    INT8 **h_aliases;   /*  4 */
    INT32 h_addrtype;   /*  8 */
    INT32 h_length;     /* 12 */
    INT8 **h_addr_list; /* 16 */
} KVhostent;

/* Socket address: 16 bytes. */
typedef struct {
    UINT8 sa_len;      /* 0 */
    UINT8 sa_family;   /* 1 */
    UINT8 sa_data[14]; /* 2 */
} KVsockAddr;

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_TCPIP_H */

/* Options for reading the stack's own socket numbering from Debian's copy of
 * its headers (the packaged lwipopts.h maps sockets to the host's headers,
 * which would hide the stack's numbers). */
#define NO_SYS 0
#define LWIP_SOCKET 1
#define LWIP_NETCONN 1
#define LWIP_COMPAT_SOCKETS 0
#define LWIP_SOCKET_EXTERNAL_HEADERS 0
#define LWIP_PROVIDE_ERRNO 1
#define LWIP_IPV6 1
#define LWIP_DNS 1
#define LWIP_TCP_KEEPALIVE 1
#define LWIP_SO_RCVTIMEO 1
#define LWIP_SO_SNDTIMEO 1
#define SO_REUSE 1

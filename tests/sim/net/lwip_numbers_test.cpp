// The simulator's socket numbering against the stack's own headers (Debian's
// liblwip-dev): the application's constants must mean on the desk what they
// mean on the module.
#include "lwip/errno.h"
#include "lwip/netdb.h"
#include "lwip/sockets.h"

#include "net_numbers.h"

#include <gtest/gtest.h>

namespace lw = kavron::sim::net::lw;

// The two control requests carry sizeof(long) in their encoding; the
// module's long is 4 bytes, whatever the host's is.
constexpr unsigned with_module_long(unsigned long request) {
    // The request's parameter-length field is the IOCPARM_MASK bits shifted left by 16. This
    // clears that field, keeps the other bits and writes 4 into it. On a host whose long is 8
    // bytes, the field reads 8 and becomes 4.
    return static_cast<unsigned>((request & ~(static_cast<unsigned long>(IOCPARM_MASK) << 16)) | (4ul << 16));
}

// Each constant is checked by static_assert, so a value that differs from the stack's header stops
// the build instead of failing at run time.
static_assert(lw::kAfUnspec == AF_UNSPEC && lw::kAfInet == AF_INET && lw::kAfInet6 == AF_INET6);
static_assert(lw::kSockStream == SOCK_STREAM && lw::kSockDgram == SOCK_DGRAM && lw::kSockRaw == SOCK_RAW);
static_assert(lw::kIpprotoIp == IPPROTO_IP && lw::kIpprotoIcmp == IPPROTO_ICMP && lw::kIpprotoTcp == IPPROTO_TCP &&
              lw::kIpprotoUdp == IPPROTO_UDP);
static_assert(lw::kSolSocket == SOL_SOCKET && lw::kSoReuseaddr == SO_REUSEADDR && lw::kSoKeepalive == SO_KEEPALIVE &&
              lw::kSoBroadcast == SO_BROADCAST && lw::kSoLinger == SO_LINGER && lw::kSoSndbuf == SO_SNDBUF &&
              lw::kSoRcvbuf == SO_RCVBUF && lw::kSoSndtimeo == SO_SNDTIMEO && lw::kSoRcvtimeo == SO_RCVTIMEO &&
              lw::kSoError == SO_ERROR && lw::kSoType == SO_TYPE);
static_assert(lw::kIpTos == IP_TOS && lw::kIpTtl == IP_TTL);
static_assert(lw::kTcpNodelay == TCP_NODELAY && lw::kTcpKeepalive == TCP_KEEPALIVE &&
              lw::kTcpKeepidle == TCP_KEEPIDLE && lw::kTcpKeepintvl == TCP_KEEPINTVL && lw::kTcpKeepcnt == TCP_KEEPCNT);
static_assert(lw::kMsgPeek == MSG_PEEK && lw::kMsgWaitall == MSG_WAITALL && lw::kMsgOob == MSG_OOB &&
              lw::kMsgDontwait == MSG_DONTWAIT && lw::kMsgMore == MSG_MORE && lw::kMsgNosignal == MSG_NOSIGNAL);
static_assert(lw::kShutRd == SHUT_RD && lw::kShutWr == SHUT_WR && lw::kShutRdwr == SHUT_RDWR);
// The header values of FIONREAD and FIONBIO are rewritten with with_module_long before the
// comparison. Only their length field differs from the host's.
static_assert(lw::kFionread == with_module_long(FIONREAD) && lw::kFionbio == with_module_long(FIONBIO));
// kEagain is compared with both EAGAIN and EWOULDBLOCK, so the stack's headers must give those two
// the same number.
static_assert(lw::kEperm == EPERM && lw::kEintr == EINTR && lw::kEio == EIO && lw::kEbadf == EBADF &&
              lw::kEagain == EAGAIN && lw::kEagain == EWOULDBLOCK && lw::kEnomem == ENOMEM && lw::kEacces == EACCES &&
              lw::kEfault == EFAULT && lw::kEinval == EINVAL && lw::kEnfile == ENFILE && lw::kEnospc == ENOSPC &&
              lw::kEmfile == EMFILE && lw::kEpipe == EPIPE);
static_assert(lw::kEnotsock == ENOTSOCK && lw::kEdestaddrreq == EDESTADDRREQ && lw::kEmsgsize == EMSGSIZE &&
              lw::kEprototype == EPROTOTYPE && lw::kEnoprotoopt == ENOPROTOOPT &&
              lw::kEprotonosupport == EPROTONOSUPPORT && lw::kEopnotsupp == EOPNOTSUPP &&
              lw::kEafnosupport == EAFNOSUPPORT && lw::kEaddrinuse == EADDRINUSE &&
              lw::kEaddrnotavail == EADDRNOTAVAIL);
static_assert(lw::kEnetdown == ENETDOWN && lw::kEnetunreach == ENETUNREACH && lw::kEconnaborted == ECONNABORTED &&
              lw::kEconnreset == ECONNRESET && lw::kEnobufs == ENOBUFS && lw::kEisconn == EISCONN &&
              lw::kEnotconn == ENOTCONN && lw::kEtimedout == ETIMEDOUT && lw::kEconnrefused == ECONNREFUSED &&
              lw::kEhostunreach == EHOSTUNREACH && lw::kEalready == EALREADY && lw::kEinprogress == EINPROGRESS);
// The name-lookup error codes and HOST_NOT_FOUND are checked here, alongside the errno values
// above.
static_assert(lw::kEaiNoname == EAI_NONAME && lw::kEaiService == EAI_SERVICE && lw::kEaiFail == EAI_FAIL &&
              lw::kEaiMemory == EAI_MEMORY && lw::kEaiFamily == EAI_FAMILY && lw::kHostNotFound == HOST_NOT_FOUND);
static_assert(lw::kAiPassive == AI_PASSIVE && lw::kAiCanonname == AI_CANONNAME &&
              lw::kAiNumerichost == AI_NUMERICHOST && lw::kAiNumericserv == AI_NUMERICSERV);
// kInaddrNone is checked against IPADDR_NONE from the stack's headers.
static_assert(lw::kInaddrNone == IPADDR_NONE);

// The checks have already run when this file compiles. This test only reports success, so the
// check appears among the test results.
TEST(LwipNumbers, MatchTheStacksHeaders) { SUCCEED() << "checked at compile time"; }

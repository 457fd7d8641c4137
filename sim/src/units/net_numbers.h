// Socket constants as the module's IP stack numbers them (the lightweight IP
// stack whose record shapes the kit's socket records are), for both halves of
// the sockets unit: the module-side half that speaks to the application and
// the host-side half that speaks to the host's sockets.  Plain integers only:
// this header includes neither the kit's headers nor the host's.
//
// The values are those of the stack's own headers on a 32-bit target; the
// simulator tests compare them with the copy of those headers that Debian
// ships (liblwip-dev) when it is installed.
#ifndef KAVRON_SIM_NET_NUMBERS_H
#define KAVRON_SIM_NET_NUMBERS_H

#include <cstdint>

namespace kavron::sim::net::lw {

// Address families, socket types, protocols.
constexpr int kAfUnspec = 0;
constexpr int kAfInet = 2;
constexpr int kAfInet6 = 10;
constexpr int kSockStream = 1;
constexpr int kSockDgram = 2;
constexpr int kSockRaw = 3;
constexpr int kIpprotoIp = 0;
constexpr int kIpprotoIcmp = 1;
constexpr int kIpprotoTcp = 6;
constexpr int kIpprotoUdp = 17;

// Option levels and names.
constexpr int kSolSocket = 0xfff;
constexpr int kSoReuseaddr = 0x0004;
constexpr int kSoKeepalive = 0x0008;
constexpr int kSoBroadcast = 0x0020;
constexpr int kSoLinger = 0x0080;
constexpr int kSoSndbuf = 0x1001;
constexpr int kSoRcvbuf = 0x1002;
constexpr int kSoSndtimeo = 0x1005;
constexpr int kSoRcvtimeo = 0x1006;
constexpr int kSoError = 0x1007;
constexpr int kSoType = 0x1008;
constexpr int kIpTos = 1;
constexpr int kIpTtl = 2;
constexpr int kTcpNodelay = 0x01;
constexpr int kTcpKeepalive = 0x02;
constexpr int kTcpKeepidle = 0x03;
constexpr int kTcpKeepintvl = 0x04;
constexpr int kTcpKeepcnt = 0x05;

// Flags of send and receive.
constexpr int kMsgPeek = 0x01;
constexpr int kMsgWaitall = 0x02;
constexpr int kMsgOob = 0x04;
constexpr int kMsgDontwait = 0x08;
constexpr int kMsgMore = 0x10;
constexpr int kMsgNosignal = 0x20;

// Shutdown directions.
constexpr int kShutRd = 0;
constexpr int kShutWr = 1;
constexpr int kShutRdwr = 2;

// Socket control requests: _IOR('f', 127, unsigned long) and
// _IOW('f', 126, unsigned long) with the module's 4-byte long.
constexpr std::uint32_t kFionread = 0x4004667Fu;
constexpr std::uint32_t kFionbio = 0x8004667Eu;

// Error numbers (the stack's errno.h).
constexpr int kEperm = 1;
constexpr int kEintr = 4;
constexpr int kEio = 5;
constexpr int kEbadf = 9;
constexpr int kEagain = 11;  // also EWOULDBLOCK
constexpr int kEnomem = 12;
constexpr int kEacces = 13;
constexpr int kEfault = 14;
constexpr int kEinval = 22;
constexpr int kEnfile = 23;
constexpr int kEnospc = 28;
constexpr int kEmfile = 24;
constexpr int kEpipe = 32;
constexpr int kEnotsock = 88;
constexpr int kEdestaddrreq = 89;
constexpr int kEmsgsize = 90;
constexpr int kEprototype = 91;
constexpr int kEnoprotoopt = 92;
constexpr int kEprotonosupport = 93;
constexpr int kEopnotsupp = 95;
constexpr int kEafnosupport = 97;
constexpr int kEaddrinuse = 98;
constexpr int kEaddrnotavail = 99;
constexpr int kEnetdown = 100;
constexpr int kEnetunreach = 101;
constexpr int kEconnaborted = 103;
constexpr int kEconnreset = 104;
constexpr int kEnobufs = 105;
constexpr int kEisconn = 106;
constexpr int kEnotconn = 107;
constexpr int kEtimedout = 110;
constexpr int kEconnrefused = 111;
constexpr int kEhostunreach = 113;
constexpr int kEalready = 114;
constexpr int kEinprogress = 115;

// Address-information results and flags (the stack's netdb.h).
constexpr int kEaiNoname = 200;
constexpr int kEaiService = 201;
constexpr int kEaiFail = 202;
constexpr int kEaiMemory = 203;
constexpr int kEaiFamily = 204;
constexpr int kHostNotFound = 210;
constexpr int kAiPassive = 0x01;
constexpr int kAiCanonname = 0x02;
constexpr int kAiNumerichost = 0x04;
constexpr int kAiNumericserv = 0x08;

// The stack's "no address" from inet_addr.
constexpr std::uint32_t kInaddrNone = 0xFFFFFFFFu;

}  // namespace kavron::sim::net::lw

#endif

// Sockets, HTP, NTP, local time, HTTP(S), FTP(S), MQTT, SSL and ping: every
// entry point has its named pointer type, and that type has the platform
// function's result and parameter types.  A wrong parameter or result type
// would have the platform read its arguments, or the caller its result, from
// the wrong place.  Checked at compile time.
#include <type_traits>

#include "api.h"
#include "entry_types.h"

// Each check gives four things: the entry point, the pointer type it must have, the result type,
// and the parenthesised parameter list that type must carry. A function without parameters is
// written (void).
KV_EXPECT_ENTRY_TYPE(kAPI_TcpipGetErrno, _kAPI_TcpipGetErrno, INT32, (void));
KV_EXPECT_ENTRY_TYPE(kAPI_TcpipPdpActive, _kAPI_TcpipPdpActive, INT32, (int, int));
KV_EXPECT_ENTRY_TYPE(kAPI_TcpipPdpDeactive, _kAPI_TcpipPdpDeactive, INT32, (int, int));
KV_EXPECT_ENTRY_TYPE(kAPI_TcpipPdpDeactiveNotify, _kAPI_TcpipPdpDeactiveNotify, INT32, (kMsgQRef));
// Only the pointee type, struct KVipInfo, is pinned for the third parameter; that struct's layout
// is not checked here.
KV_EXPECT_ENTRY_TYPE(kAPI_TcpipGetSocketPdpAddr, _kAPI_TcpipGetSocketPdpAddr, INT32, (int, int, struct KVipInfo *));
KV_EXPECT_ENTRY_TYPE(kAPI_TcpipSocket, _kAPI_TcpipSocket, INT32, (INT32, INT32, INT32));
KV_EXPECT_ENTRY_TYPE(kAPI_TcpipBind, _kAPI_TcpipBind, INT32, (INT32, const KVsockAddr *, UINT32));
KV_EXPECT_ENTRY_TYPE(kAPI_TcpipListen, _kAPI_TcpipListen, INT32, (INT32, INT32));
// Accept, Getsockname, Getpeername and Recvfrom take a UINT32 pointer for the address length,
// while Bind, Connect and Sendto take a UINT32 by value.
KV_EXPECT_ENTRY_TYPE(kAPI_TcpipAccept, _kAPI_TcpipAccept, INT32, (INT32, KVsockAddr *, UINT32 *));
KV_EXPECT_ENTRY_TYPE(kAPI_TcpipConnect, _kAPI_TcpipConnect, INT32, (INT32, const KVsockAddr *, UINT32));
KV_EXPECT_ENTRY_TYPE(kAPI_TcpipSend, _kAPI_TcpipSend, INT32, (INT32, const void *, INT32, INT32));
KV_EXPECT_ENTRY_TYPE(kAPI_TcpipRecv, _kAPI_TcpipRecv, INT32, (INT32, void *, INT32, INT32));
// Six parameters: under the ARM procedure call standard the first four travel in registers and the
// last two on the stack. A wrong width in any earlier one would shift where the platform reads the
// address and its length.
KV_EXPECT_ENTRY_TYPE(
    kAPI_TcpipSendto, _kAPI_TcpipSendto, INT32, (INT32, const void *, INT32, INT32, const KVsockAddr *, UINT32));
KV_EXPECT_ENTRY_TYPE(
    kAPI_TcpipRecvfrom, _kAPI_TcpipRecvfrom, INT32, (INT32, void *, INT32, INT32, KVsockAddr *, UINT32 *));
KV_EXPECT_ENTRY_TYPE(kAPI_TcpipClose, _kAPI_TcpipClose, INT32, (INT32));
KV_EXPECT_ENTRY_TYPE(kAPI_TcpipShutdown, _kAPI_TcpipShutdown, INT32, (INT32, INT32));
KV_EXPECT_ENTRY_TYPE(kAPI_TcpipGetsockname, _kAPI_TcpipGetsockname, INT32, (INT32, KVsockAddr *, UINT32 *));
KV_EXPECT_ENTRY_TYPE(kAPI_TcpipGetpeername, _kAPI_TcpipGetpeername, INT32, (INT32, KVsockAddr *, UINT32 *));
KV_EXPECT_ENTRY_TYPE(kAPI_TcpipGetsockopt, _kAPI_TcpipGetsockopt, INT32, (INT32, INT32, INT32, void *, UINT32 *));
KV_EXPECT_ENTRY_TYPE(kAPI_TcpipSetsockopt, _kAPI_TcpipSetsockopt, INT32, (INT32, INT32, INT32, const void *, UINT32));
KV_EXPECT_ENTRY_TYPE(kAPI_TcpipIoctlsocket, _kAPI_TcpipIoctlsocket, INT32, (INT32, INT32, void *));
// The result is a KVhostent pointer rather than a status code, so a caller that read it as an
// INT32 would fail this check.
KV_EXPECT_ENTRY_TYPE(kAPI_TcpipGethostbyname, _kAPI_TcpipGethostbyname, KVhostent *, (const INT8 *));
KV_EXPECT_ENTRY_TYPE(kAPI_TcpipSelect, _kAPI_TcpipSelect, INT32, (INT32, KVfdSet *, KVfdSet *, KVfdSet *, KVtimeval *));
KV_EXPECT_ENTRY_TYPE(kAPI_TcpipInet_addr, _kAPI_TcpipInet_addr, UINT32, (const INT8 *));
// kAPI_TcpipInetAddr is a second name for the same entry point and must carry the very same
// pointer type, _kAPI_TcpipInet_addr. The InetNtoa, InetNtop, GetaddrinfoWithPcid,
// SocketWithCallback and InetPton checks below pair their second names the same way.
KV_EXPECT_ENTRY_TYPE(kAPI_TcpipInetAddr, _kAPI_TcpipInet_addr, UINT32, (const INT8 *));
// Htons and Ntohs are pinned with a signed INT16 result and an unsigned UINT16 parameter. Changing
// either one to match the other fails this check.
KV_EXPECT_ENTRY_TYPE(kAPI_TcpipHtons, _kAPI_TcpipHtons, INT16, (UINT16));
KV_EXPECT_ENTRY_TYPE(kAPI_TcpipNtohs, _kAPI_TcpipNtohs, INT16, (UINT16));
KV_EXPECT_ENTRY_TYPE(kAPI_TcpipInet_ntoa, _kAPI_TcpipInet_ntoa, INT8 *, (UINT32));
KV_EXPECT_ENTRY_TYPE(kAPI_TcpipInetNtoa, _kAPI_TcpipInet_ntoa, INT8 *, (UINT32));
KV_EXPECT_ENTRY_TYPE(kAPI_TcpipInet_ntop, _kAPI_TcpipInet_ntop, INT8 *, (INT32, const void *, INT8 *, UINT32));
KV_EXPECT_ENTRY_TYPE(kAPI_TcpipInetNtop, _kAPI_TcpipInet_ntop, INT8 *, (INT32, const void *, INT8 *, UINT32));
KV_EXPECT_ENTRY_TYPE(kAPI_TcpipGetSocketErrno, _kAPI_TcpipGetSocketErrno, INT32, (int));
KV_EXPECT_ENTRY_TYPE(kAPI_TcpipHtonl, _kAPI_TcpipHtonl, UINT32, (UINT32));
// The getaddrinfo family is spelled with plain int, char, struct addrinfo and u8_t rather than the
// INT32 family, and each spelling is pinned as written.
KV_EXPECT_ENTRY_TYPE(kAPI_TcpipGetaddrinfo, _kAPI_TcpipGetaddrinfo, int,
    (const char *, const char *, const struct addrinfo *, struct addrinfo **));
KV_EXPECT_ENTRY_TYPE(kAPI_TcpipGetaddrinfo_with_pcid, _kAPI_TcpipGetaddrinfo_with_pcid, int,
    (const char *, const char *, const struct addrinfo *, struct addrinfo **, u8_t));
KV_EXPECT_ENTRY_TYPE(kAPI_TcpipGetaddrinfoWithPcid, _kAPI_TcpipGetaddrinfo_with_pcid, int,
    (const char *, const char *, const struct addrinfo *, struct addrinfo **, u8_t));
// freeaddrinfo has a void result; any other result type fails here.
KV_EXPECT_ENTRY_TYPE(kAPI_TcpipFreeaddrinfo, _kAPI_TcpipFreeaddrinfo, void, (struct addrinfo *));
// The fourth parameter is a socket_callback. Only that typedef's name is pinned here, not the
// callback's own signature.
KV_EXPECT_ENTRY_TYPE(
    kAPI_TcpipSocket_with_callback, _kAPI_TcpipSocket_with_callback, int, (int, int, int, socket_callback));
KV_EXPECT_ENTRY_TYPE(
    kAPI_TcpipSocketWithCallback, _kAPI_TcpipSocket_with_callback, int, (int, int, int, socket_callback));
KV_EXPECT_ENTRY_TYPE(kAPI_TcpipInet_pton, _kAPI_TcpipInet_pton, INT32, (INT32, const void *, void *));
KV_EXPECT_ENTRY_TYPE(kAPI_TcpipInetPton, _kAPI_TcpipInet_pton, INT32, (INT32, const void *, void *));
// Eight parameters: the last four travel on the stack, so their order and widths matter as much as
// those of the first four.
KV_EXPECT_ENTRY_TYPE(kAPI_HtpSrvConfig, _kAPI_HtpSrvConfig, KVhtpReturnCode,
    (KVhtpOperationType, char *, char *, char *, int, int, char *, int));
KV_EXPECT_ENTRY_TYPE(kAPI_HtpUpdate, _kAPI_HtpUpdate, KVhtpReturnCode, (kMsgQRef));
KV_EXPECT_ENTRY_TYPE(kAPI_NtpUpdate, _kAPI_NtpUpdate, KVntpReturnCode, (KVntpOperationType, char *, int, kMsgQRef));
// The two local-time calls differ: the getter takes a KVsysTime_t pointer, while the setter takes
// a char pointer.
KV_EXPECT_ENTRY_TYPE(kAPI_GetSysLocalTime, _kAPI_GetSysLocalTime, void, (KVsysTime_t *));
KV_EXPECT_ENTRY_TYPE(kAPI_SetSysLocalTime, _kAPI_SetSysLocalTime, void, (char *));
KV_EXPECT_ENTRY_TYPE(kAPI_HttpInit, _kAPI_HttpInit, KV_HTTP_RETURNCODE, (int, kMsgQRef));
KV_EXPECT_ENTRY_TYPE(kAPI_HttpTerm, _kAPI_HttpTerm, KV_HTTP_RETURNCODE, (void));
KV_EXPECT_ENTRY_TYPE(kAPI_HttpPara, _kAPI_HttpPara, KV_HTTP_RETURNCODE, (char *, char *));
KV_EXPECT_ENTRY_TYPE(kAPI_HttpAction, _kAPI_HttpAction, KV_HTTP_RETURNCODE, (int));
KV_EXPECT_ENTRY_TYPE(kAPI_HttpData, _kAPI_HttpData, KV_HTTP_RETURNCODE, (char *, int));
KV_EXPECT_ENTRY_TYPE(kAPI_HttpHead, _kAPI_HttpHead, KV_HTTP_RETURNCODE, (void));
KV_EXPECT_ENTRY_TYPE(kAPI_HttpRead, _kAPI_HttpRead, KV_HTTP_RETURNCODE, (int, int, int));
KV_EXPECT_ENTRY_TYPE(kAPI_HttpPostfile, _kAPI_HttpPostfile, KV_HTTP_RETURNCODE, (char *, int));
// FTPS init and deinit return nothing, unlike the other FTPS calls, which all return
// KV_FTPS_RETURNCODE.
KV_EXPECT_ENTRY_TYPE(kAPI_FtpsInit, _kAPI_FtpsInit, void, (KV_PDP_ACTIVE_TYPE, kMsgQRef));
KV_EXPECT_ENTRY_TYPE(kAPI_FtpsDeInit, _kAPI_FtpsDeInit, void, (KV_PDP_ACTIVE_TYPE));
// The login message is passed by value, so its type decides how much of it travels in registers
// and how much in memory.
KV_EXPECT_ENTRY_TYPE(kAPI_FtpsLogin, _kAPI_FtpsLogin, KV_FTPS_RETURNCODE, (KVftpsLoginMsg));
KV_EXPECT_ENTRY_TYPE(kAPI_FtpsLogout, _kAPI_FtpsLogout, KV_FTPS_RETURNCODE, (void));
KV_EXPECT_ENTRY_TYPE(
    kAPI_FtpsDownloadFile, _kAPI_FtpsDownloadFile, KV_FTPS_RETURNCODE, (char *, KV_FTPS_FILE_LOCATION));
KV_EXPECT_ENTRY_TYPE(kAPI_FtpsDownloadFileToBuffer, _kAPI_FtpsDownloadFileToBuffer, KV_FTPS_RETURNCODE, (char *, int));
KV_EXPECT_ENTRY_TYPE(
    kAPI_FtpsUploadFile, _kAPI_FtpsUploadFile, KV_FTPS_RETURNCODE, (char *, KV_FTPS_FILE_LOCATION, int));
KV_EXPECT_ENTRY_TYPE(kAPI_FtpsDeleteFile, _kAPI_FtpsDeleteFile, KV_FTPS_RETURNCODE, (char *));
KV_EXPECT_ENTRY_TYPE(kAPI_FtpsCreateDirectory, _kAPI_FtpsCreateDirectory, KV_FTPS_RETURNCODE, (char *));
KV_EXPECT_ENTRY_TYPE(kAPI_FtpsDeleteDirectory, _kAPI_FtpsDeleteDirectory, KV_FTPS_RETURNCODE, (char *));
KV_EXPECT_ENTRY_TYPE(kAPI_FtpsChangeDirectory, _kAPI_FtpsChangeDirectory, KV_FTPS_RETURNCODE, (char *));
KV_EXPECT_ENTRY_TYPE(kAPI_FtpsGetCurrentDirectory, _kAPI_FtpsGetCurrentDirectory, KV_FTPS_RETURNCODE, (void));
KV_EXPECT_ENTRY_TYPE(kAPI_FtpsList, _kAPI_FtpsList, KV_FTPS_RETURNCODE, (char *));
KV_EXPECT_ENTRY_TYPE(kAPI_FtpsGetFileSize, _kAPI_FtpsGetFileSize, KV_FTPS_RETURNCODE, (char *));
KV_EXPECT_ENTRY_TYPE(kAPI_FtpsTransferType, _kAPI_FtpsTransferType, KV_FTPS_RETURNCODE, (char *));
KV_EXPECT_ENTRY_TYPE(kAPI_FtpsGetTransferType, _kAPI_FtpsGetTransferType, KV_FTPS_RETURNCODE, (void));
KV_EXPECT_ENTRY_TYPE(kAPI_FtpsSslConfig, _kAPI_FtpsSslConfig, KV_FTPS_RETURNCODE, (int, int));
KV_EXPECT_ENTRY_TYPE(kAPI_MqttStart, _kAPI_MqttStart, KVmqttReturnCode, (int));
KV_EXPECT_ENTRY_TYPE(kAPI_MqttStop, _kAPI_MqttStop, KVmqttReturnCode, (void));
// Six parameters ending in a kMsgQRef; the last two go on the stack.
KV_EXPECT_ENTRY_TYPE(
    kAPI_MqttAccq, _kAPI_MqttAccq, KVmqttReturnCode, (KVmqttOperationType, char *, int, char *, int, kMsgQRef));
KV_EXPECT_ENTRY_TYPE(kAPI_MqttRel, _kAPI_MqttRel, KVmqttReturnCode, (int));
// Eight parameters: the fifth to eighth, two ints and two char pointers, go on the stack.
KV_EXPECT_ENTRY_TYPE(kAPI_MqttConnect, _kAPI_MqttConnect, KVmqttReturnCode,
    (KVmqttOperationType, char *, int, char *, int, int, char *, char *));
KV_EXPECT_ENTRY_TYPE(
    kAPI_MqttDisConnect, _kAPI_MqttDisConnect, KVmqttReturnCode, (KVmqttOperationType, char *, int, int));
KV_EXPECT_ENTRY_TYPE(kAPI_MqttWillTopic, _kAPI_MqttWillTopic, KVmqttReturnCode, (int, char *, int));
KV_EXPECT_ENTRY_TYPE(kAPI_MqttWillMsg, _kAPI_MqttWillMsg, KVmqttReturnCode, (int, char *, int));
KV_EXPECT_ENTRY_TYPE(kAPI_MqttTopic, _kAPI_MqttTopic, KVmqttReturnCode, (int, char *, int));
KV_EXPECT_ENTRY_TYPE(kAPI_MqttPayload, _kAPI_MqttPayload, KVmqttReturnCode, (int, char *, int));
// Five int parameters; the fifth is read from the stack.
KV_EXPECT_ENTRY_TYPE(kAPI_MqttPub, _kAPI_MqttPub, KVmqttReturnCode, (int, int, int, int, int));
KV_EXPECT_ENTRY_TYPE(kAPI_MqttSubTopic, _kAPI_MqttSubTopic, KVmqttReturnCode, (int, char *, int, int));
KV_EXPECT_ENTRY_TYPE(kAPI_MqttSub, _kAPI_MqttSub, KVmqttReturnCode, (int, char *, int, int, int));
// The entry point's name spells UNSub and its pointer type spells UnSub; the check pairs them
// exactly as written.
KV_EXPECT_ENTRY_TYPE(kAPI_MqttUNSubTopic, _kAPI_MqttUnSubTopic, KVmqttReturnCode, (int, char *, int));
KV_EXPECT_ENTRY_TYPE(kAPI_MqttUnsub, _kAPI_MqttUnsub, KVmqttReturnCode, (int, char *, int, int));
KV_EXPECT_ENTRY_TYPE(kAPI_MqttSslCfg, _kAPI_MqttSslCfg, KVmqttReturnCode, (KVmqttOperationType, char *, int, int));
KV_EXPECT_ENTRY_TYPE(kAPI_MqttCfg, _kAPI_MqttCfg, KVmqttReturnCode, (KVmqttOperationType, char *, int, int, int));
KV_EXPECT_ENTRY_TYPE(kAPI_MqttConnLostCb, _kAPI_MqttConnLostCb, void, (mqtt_connlost_cb));
// The result is a KVsslContent record returned by value, not a pointer. A different type here
// would change how the caller and the platform hand that record back.
KV_EXPECT_ENTRY_TYPE(kAPI_SslGetContextIdMsg, _kAPI_SslGetContextIdMsg, KVsslContent, (int));
KV_EXPECT_ENTRY_TYPE(kAPI_SslSetContextIdMsg, _kAPI_SslSetContextIdMsg, int, (char *, int, char *));
KV_EXPECT_ENTRY_TYPE(kAPI_SslHandShake, _kAPI_SslHandShake, INT32, (KVSslCtx_t *));
// The SSL read, send and close calls take a UINT32 first parameter, not the KVSslCtx_t pointer
// that the handshake takes.
KV_EXPECT_ENTRY_TYPE(kAPI_SslRead, _kAPI_SslRead, INT32, (UINT32, INT8 *, INT32));
KV_EXPECT_ENTRY_TYPE(kAPI_SslSend, _kAPI_SslSend, INT32, (UINT32, INT8 *, INT32));
KV_EXPECT_ENTRY_TYPE(kAPI_SslClose, _kAPI_SslClose, void, (UINT32));
// Ping returns its own KVPingResultCode rather than one of the shared status codes above.
KV_EXPECT_ENTRY_TYPE(kAPI_Ping, _kAPI_Ping, KVPingResultCode, (KVping *));

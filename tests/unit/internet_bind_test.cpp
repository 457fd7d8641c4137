// Sockets, HTP, NTP, local time, HTTP(S), FTP(S), MQTT, SSL and ping: every
// entry point holds its slot after binding, both names of a double-named
// slot included.
#include "bind_fixture.h"

namespace {

using kavron_test::BoundTable;
using kavron_test::SlotCase;

// Each case pairs an entry point with the table slot it must hold after binding. Slot numbers are
// absolute table indexes. Six slots here (318, 321, 322, 326, 328, 329) carry two names, one
// underscored and one camel case. Both names are listed with the same number, so each must resolve
// to that one slot.
const SlotCase kTcpip[] = {
    KV_SLOT_CASE(kAPI_TcpipGetErrno, 295),
    KV_SLOT_CASE(kAPI_TcpipPdpActive, 296),
    KV_SLOT_CASE(kAPI_TcpipPdpDeactive, 297),
    KV_SLOT_CASE(kAPI_TcpipPdpDeactiveNotify, 298),
    KV_SLOT_CASE(kAPI_TcpipGetSocketPdpAddr, 299),
    KV_SLOT_CASE(kAPI_TcpipSocket, 300),
    KV_SLOT_CASE(kAPI_TcpipBind, 301),
    KV_SLOT_CASE(kAPI_TcpipListen, 302),
    KV_SLOT_CASE(kAPI_TcpipAccept, 303),
    KV_SLOT_CASE(kAPI_TcpipConnect, 304),
    KV_SLOT_CASE(kAPI_TcpipSend, 305),
    KV_SLOT_CASE(kAPI_TcpipRecv, 306),
    KV_SLOT_CASE(kAPI_TcpipSendto, 307),
    KV_SLOT_CASE(kAPI_TcpipRecvfrom, 308),
    KV_SLOT_CASE(kAPI_TcpipClose, 309),
    KV_SLOT_CASE(kAPI_TcpipShutdown, 310),
    KV_SLOT_CASE(kAPI_TcpipGetsockname, 311),
    KV_SLOT_CASE(kAPI_TcpipGetpeername, 312),
    KV_SLOT_CASE(kAPI_TcpipGetsockopt, 313),
    KV_SLOT_CASE(kAPI_TcpipSetsockopt, 314),
    KV_SLOT_CASE(kAPI_TcpipIoctlsocket, 315),
    KV_SLOT_CASE(kAPI_TcpipGethostbyname, 316),
    KV_SLOT_CASE(kAPI_TcpipSelect, 317),
    KV_SLOT_CASE(kAPI_TcpipInet_addr, 318),
    KV_SLOT_CASE(kAPI_TcpipInetAddr, 318),
    KV_SLOT_CASE(kAPI_TcpipHtons, 319),
    KV_SLOT_CASE(kAPI_TcpipNtohs, 320),
    KV_SLOT_CASE(kAPI_TcpipInet_ntoa, 321),
    KV_SLOT_CASE(kAPI_TcpipInetNtoa, 321),
    KV_SLOT_CASE(kAPI_TcpipInet_ntop, 322),
    KV_SLOT_CASE(kAPI_TcpipInetNtop, 322),
    KV_SLOT_CASE(kAPI_TcpipGetSocketErrno, 323),
    KV_SLOT_CASE(kAPI_TcpipHtonl, 324),
    KV_SLOT_CASE(kAPI_TcpipGetaddrinfo, 325),
    KV_SLOT_CASE(kAPI_TcpipGetaddrinfo_with_pcid, 326),
    KV_SLOT_CASE(kAPI_TcpipGetaddrinfoWithPcid, 326),
    KV_SLOT_CASE(kAPI_TcpipFreeaddrinfo, 327),
    KV_SLOT_CASE(kAPI_TcpipSocket_with_callback, 328),
    KV_SLOT_CASE(kAPI_TcpipSocketWithCallback, 328),
    KV_SLOT_CASE(kAPI_TcpipInet_pton, 329),
    KV_SLOT_CASE(kAPI_TcpipInetPton, 329),
};

// Slots jump between groups, from 329 above down to 285 here. Each group's numbers are checked as
// given, not as offsets from a base.
const SlotCase kHtp[] = {
    KV_SLOT_CASE(kAPI_HtpSrvConfig, 285),
    KV_SLOT_CASE(kAPI_HtpUpdate, 286),
};

// A single slot.
const SlotCase kNtp[] = {
    KV_SLOT_CASE(kAPI_NtpUpdate, 290),
};

// These two sit at 465 and 466, far from the other internet groups.
const SlotCase kTime[] = {
    KV_SLOT_CASE(kAPI_GetSysLocalTime, 465),
    KV_SLOT_CASE(kAPI_SetSysLocalTime, 466),
};

// Eight consecutive slots, 345 to 352.
const SlotCase kHttp[] = {
    KV_SLOT_CASE(kAPI_HttpInit, 345),
    KV_SLOT_CASE(kAPI_HttpTerm, 346),
    KV_SLOT_CASE(kAPI_HttpPara, 347),
    KV_SLOT_CASE(kAPI_HttpAction, 348),
    KV_SLOT_CASE(kAPI_HttpData, 349),
    KV_SLOT_CASE(kAPI_HttpHead, 350),
    KV_SLOT_CASE(kAPI_HttpRead, 351),
    KV_SLOT_CASE(kAPI_HttpPostfile, 352),
};

// Seventeen consecutive slots, 365 to 381. Slot 367 is also the one the call tests fill by hand
// for the by-value login record.
const SlotCase kFtp[] = {
    KV_SLOT_CASE(kAPI_FtpsInit, 365),
    KV_SLOT_CASE(kAPI_FtpsDeInit, 366),
    KV_SLOT_CASE(kAPI_FtpsLogin, 367),
    KV_SLOT_CASE(kAPI_FtpsLogout, 368),
    KV_SLOT_CASE(kAPI_FtpsDownloadFile, 369),
    KV_SLOT_CASE(kAPI_FtpsDownloadFileToBuffer, 370),
    KV_SLOT_CASE(kAPI_FtpsUploadFile, 371),
    KV_SLOT_CASE(kAPI_FtpsDeleteFile, 372),
    KV_SLOT_CASE(kAPI_FtpsCreateDirectory, 373),
    KV_SLOT_CASE(kAPI_FtpsDeleteDirectory, 374),
    KV_SLOT_CASE(kAPI_FtpsChangeDirectory, 375),
    KV_SLOT_CASE(kAPI_FtpsGetCurrentDirectory, 376),
    KV_SLOT_CASE(kAPI_FtpsList, 377),
    KV_SLOT_CASE(kAPI_FtpsGetFileSize, 378),
    KV_SLOT_CASE(kAPI_FtpsTransferType, 379),
    KV_SLOT_CASE(kAPI_FtpsGetTransferType, 380),
    KV_SLOT_CASE(kAPI_FtpsSslConfig, 381),
};

// Eighteen consecutive slots, 395 to 412, with no double names.
const SlotCase kMqtt[] = {
    KV_SLOT_CASE(kAPI_MqttStart, 395),
    KV_SLOT_CASE(kAPI_MqttStop, 396),
    KV_SLOT_CASE(kAPI_MqttAccq, 397),
    KV_SLOT_CASE(kAPI_MqttRel, 398),
    KV_SLOT_CASE(kAPI_MqttConnect, 399),
    KV_SLOT_CASE(kAPI_MqttDisConnect, 400),
    KV_SLOT_CASE(kAPI_MqttWillTopic, 401),
    KV_SLOT_CASE(kAPI_MqttWillMsg, 402),
    KV_SLOT_CASE(kAPI_MqttTopic, 403),
    KV_SLOT_CASE(kAPI_MqttPayload, 404),
    KV_SLOT_CASE(kAPI_MqttPub, 405),
    KV_SLOT_CASE(kAPI_MqttSubTopic, 406),
    KV_SLOT_CASE(kAPI_MqttSub, 407),
    KV_SLOT_CASE(kAPI_MqttUNSubTopic, 408),
    KV_SLOT_CASE(kAPI_MqttUnsub, 409),
    KV_SLOT_CASE(kAPI_MqttSslCfg, 410),
    KV_SLOT_CASE(kAPI_MqttCfg, 411),
    KV_SLOT_CASE(kAPI_MqttConnLostCb, 412),
};

// Six slots, 425 to 430. Slot 425 is the one the call tests use for a record returned by value.
const SlotCase kSsl[] = {
    KV_SLOT_CASE(kAPI_SslGetContextIdMsg, 425),
    KV_SLOT_CASE(kAPI_SslSetContextIdMsg, 426),
    KV_SLOT_CASE(kAPI_SslHandShake, 427),
    KV_SLOT_CASE(kAPI_SslRead, 428),
    KV_SLOT_CASE(kAPI_SslSend, 429),
    KV_SLOT_CASE(kAPI_SslClose, 430),
};

// The highest slot checked here, 530.
const SlotCase kPing[] = {
    KV_SLOT_CASE(kAPI_Ping, 530),
};

// Each group is handed whole to `expect_slots` in turn. A group added above is checked only once
// it is also listed here.
TEST_F(BoundTable, InternetEntryPointsHoldTheirSlots) {
    expect_slots(kTcpip);
    expect_slots(kHtp);
    expect_slots(kNtp);
    expect_slots(kTime);
    expect_slots(kHttp);
    expect_slots(kFtp);
    expect_slots(kMqtt);
    expect_slots(kSsl);
    expect_slots(kPing);
}

}  // namespace

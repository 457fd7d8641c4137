/*
 * Example network application: waits for the network, brings up packet
 * data, connects to a server and sends it numbered lines over TCP, one a
 * second, reading each echo back.  When the network takes packet data down
 * (coverage lost: the connection is reset and the packet-data queue gets a
 * message) it waits for registration again, brings packet data back up,
 * reconnects and goes on with the line that failed.
 *
 * The same source builds for the module and for the simulator.  The server
 * is SERVER_ADDRESS:SERVER_PORT; on the desk the environment variable
 * SERVER_PORT overrides the port.
 */
#include <stdlib.h>
#include <string.h>

#include "api.h"

#ifndef SERVER_ADDRESS
#define SERVER_ADDRESS "127.0.0.1"
#endif
#ifndef SERVER_PORT
#define SERVER_PORT 7000
#endif
#define LINES 6

/* The module's socket numbering. */
enum {
    KV_AF_INET = 2,
    KV_SOCK_STREAM = 1,
    KV_SOL_SOCKET = 0xfff,
    KV_SO_RCVTIMEO = 0x1006,
    KV_SO_SNDTIMEO = 0x1005,
    KV_ECONNRESET = 104
};

/* +CREG <stat>: 1 registered (home), 5 registered (roaming). */
static int registered(void) {
    int stat = 0;
    return kAPI_NetworkGetCreg(&stat) == 0 && (stat == 1 || stat == 5);
}

/* Ticks of the platform: 200 a second on the simulator's default. */
#define SECOND 200u

static kMsgQRef pdp_events;

static void bring_up_packet_data(void) {
    unsigned char csq = 99;
    char operator_name[25] = "";
    while (!registered()) kAPI_TaskSleep(SECOND / 2);
    kAPI_NetworkGetCsq(&csq);
    kAPI_NetworkGetCops(operator_name);
    kAPI_Debug("registered on %s, signal %u\n", operator_name, (unsigned)csq);
    while (kAPI_TcpipPdpActive(1, 0) != 0) kAPI_TaskSleep(SECOND);
    kAPI_Debug("packet data up\n");
}

static INT32 connect_to_server(void) {
    KVsockAddr to;
    KVtimeval timeout = {5, 0};
    unsigned port = SERVER_PORT;
    const char *env = getenv("SERVER_PORT");
    UINT32 ip = kAPI_TcpipInetAddr((const INT8 *)SERVER_ADDRESS);
    INT32 fd;

    if (env != NULL) port = (unsigned)atoi(env);
    memset(&to, 0, sizeof to);
    to.sa_len = sizeof to;
    to.sa_family = KV_AF_INET;
    to.sa_data[0] = (UINT8)(port >> 8);
    to.sa_data[1] = (UINT8)port;
    memcpy(&to.sa_data[2], &ip, 4);

    fd = kAPI_TcpipSocket(KV_AF_INET, KV_SOCK_STREAM, 0);
    if (fd < 0) return -1;
    kAPI_TcpipSetsockopt(fd, KV_SOL_SOCKET, KV_SO_RCVTIMEO, &timeout, sizeof timeout);
    kAPI_TcpipSetsockopt(fd, KV_SOL_SOCKET, KV_SO_SNDTIMEO, &timeout, sizeof timeout);
    if (kAPI_TcpipConnect(fd, &to, sizeof to) != 0) {
        kAPI_Debug("connect failed, error %d\n", (int)kAPI_TcpipGetErrno());
        kAPI_TcpipClose(fd);
        return -1;
    }
    kAPI_Debug("connected\n");
    return fd;
}

/* Sends one line and reads its echo: 0 done, -1 the connection failed. */
static int exchange(INT32 fd, const char *line) {
    char echo[64];
    INT32 len = (INT32)strlen(line), got = 0;
    if (kAPI_TcpipSend(fd, line, len, 0) != len) return -1;
    while (got < len) {
        INT32 n = kAPI_TcpipRecv(fd, echo + got, len - got, 0);
        if (n <= 0) return -1;
        got += n;
    }
    return memcmp(echo, line, (size_t)len) == 0 ? 0 : -1;
}

void app_main(void *service_table) {
    KAV_MSG_T msg;
    INT32 fd = -1;
    int line = 1, outages = 0;

    get_kAPI(service_table);
    kAPI_MsgQCreate(&pdp_events, "pdp events", sizeof(KAV_MSG_T), 4, 0);
    kAPI_TcpipPdpDeactiveNotify(pdp_events);
    kAPI_Debug("waiting for the network\n");

    while (line <= LINES) {
        char text[32];
        if (fd < 0) {
            bring_up_packet_data();
            fd = connect_to_server();
            if (fd < 0) {
                kAPI_TaskSleep(SECOND);
                continue;
            }
        }
        memcpy(text, "line ", 5);
        text[5] = (char)('0' + line);
        text[6] = '\n';
        text[7] = '\0';
        if (exchange(fd, text) == 0) {
            kAPI_Debug("sent line %d\n", line);
            ++line;
            kAPI_TaskSleep(SECOND);
            continue;
        }
        kAPI_Debug("connection lost, error %d\n", (int)kAPI_TcpipGetErrno());
        if (kAPI_MsgQRecv(pdp_events, &msg, 0) == KV_SUCCESS)
            kAPI_Debug("packet data went down (context %d, reason %d)\n", msg.arg1, msg.arg2);
        ++outages;
        kAPI_TcpipClose(fd);
        fd = -1;
    }
    kAPI_TcpipClose(fd);
    kAPI_Debug("done: %d lines, %d outage%s\n", LINES, outages, outages == 1 ? "" : "s");
}

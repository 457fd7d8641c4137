/*
 * MQTT client: operations, result codes and the lost-connection callback.
 *
 * Widths in the comments are those of the module (enumerations in the
 * smallest of 1, 2 or 4 bytes).
 */
#ifndef KAVRON_MQTTS_CLIENT_H
#define KAVRON_MQTTS_CLIENT_H

#include "enum_width.h"
#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 byte on the module. */
typedef enum KAVRON_PACKED {
    KV_MQTT_RESULT_SUCCESS = 0,
    KV_MQTT_RESULT_FAIL = 1,
    KV_MQTT_RESULT_BAD_UTF8_STR = 2,
    KV_MQTT_RESULT_SOCK_CONN_FAIL = 3,
    KV_MQTT_RESULT_SOCK_CREATE_FAIL = 4,
    KV_MQTT_RESULT_SOCK_CLOSE_FAIL = 5,
    KV_MQTT_RESULT_RCV_FAIL = 6,
    KV_MQTT_RESULT_NETWORK_OPEN_FAIL = 7,
    KV_MQTT_RESULT_NETWORK_CLOSE_FAIL = 8,
    KV_MQTT_RESULT_NETWORK_NO_OPEN = 9,
    KV_MQTT_RESULT_CLINET_INDEX_ERR = 10,
    KV_MQTT_RESULT_NO_CONNECTION = 11,
    KV_MQTT_RESULT_INVALID_PARAMETER = 12,
    KV_MQTT_RESULT_OPERATION_NOT_SUPPORT = 13,
    KV_MQTT_RESULT_BUSY = 14,
    KV_MQTT_RESULT_REQ_CONNECTION_FAIL = 15,
    KV_MQTT_RESULT_SOCK_SENDING_FAIL = 16,
    KV_MQTT_RESULT_TIMOUT = 17,
    KV_MQTT_RESULT_TOPIC_EMPTY = 18,
    KV_MQTT_RESULT_CLIENT_IN_USE = 19,
    KV_MQTT_RESULT_CLIENT_NOT_ACCQ = 20,
    KV_MQTT_RESULT_CLIENT_NOT_REL = 21,
    KV_MQTT_RESULT_EXCEED_MAX_VAL = 22,
    KV_MQTT_RESULT_NETWORK_HAVE_OPENED = 23,
    KV_MQTT_RESULT_PACKET_FAIL = 24,
    KV_MQTT_RESULT_DNS_ERROR = 25,
    KV_MQTT_RESULT_SOCK_CLOSE = 26,
    KV_MQTT_RESULT_UNACCEPTED_PROTOCOL_VER = 27,
    KV_MQTT_RESULT_ID_REJECTED = 28,
    KV_MQTT_RESULT_SER_UNVAILBLE = 29,
    KV_MQTT_RESULT_BAD_USRNAME_PWD = 30,
    KV_MQTT_RESULT_NOT_AUTHORIZED = 31,
    KV_MQTT_RESULT_SSL_HANDSHAKE_ERR = 32,
    KV_MQTT_RESULT_NOT_SET_CERTS = 33,
    KV_MQTT_RESULT_OPEN_SESSION_ERR = 34,
    KV_MQTT_RESULT_DISCONN_FAIL = 35,
    KV_MQTT_RESULT_MAX = 36
} KVmqttResultType;

/* 1 byte on the module. */
typedef enum KAVRON_PACKED { KV_MQTT_OP_SET = 0, KV_MQTT_OP_GET = 1 } KVmqttOperationType;

typedef KVmqttResultType KVmqttReturnCode;

/* Called when a client loses its connection. */
typedef void (*mqtt_connlost_cb)(int, int);

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_MQTTS_CLIENT_H */

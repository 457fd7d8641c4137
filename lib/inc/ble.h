/*
 * Records of the Bluetooth Low Energy family: device addresses, advertising
 * parameters, UUIDs, GATT services, and the events the platform reports to
 * the handler registered with kAPI_BleRegisterEventHandle.
 *
 * Offsets in the comments are those of the module.
 */
#ifndef KAVRON_BLE_H
#define KAVRON_BLE_H

#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A device address: 6 bytes. */
typedef struct {
    unsigned char bytes[6]; /* 0 */
} KV_BLE_ADDR_T;

/* Advertising parameters: 14 bytes, peer_address unaligned at 7. */
typedef struct {
    unsigned short interval_min;     /*  0 */
    unsigned short interval_max;     /*  2 */
    unsigned char advertising_type;  /*  4 */
    unsigned char own_address_type;  /*  5 */
    unsigned char peer_address_type; /*  6 */
    KV_BLE_ADDR_T peer_address;      /*  7 */
    unsigned char filter;            /* 13 */
} KV_BLE_ADV_PARAM_T;

/* The head of a UUID: 1 byte.  The platform reads the value that follows
 * it according to `type`. */
typedef struct {
    unsigned char type; /* 0 */
} KV_UUID_T;

/* A GATT service entry: 24 bytes. */
typedef struct {
    KV_UUID_T *uuid;          /*  0 */
    void *value;              /*  4 */
    int size;                 /*  8 */
    unsigned short handle;    /* 12 */
    unsigned char permission; /* 14 */
    int (*write_cb)(void *);  /* 16 */
    int (*read_cb)(void *);   /* 20 */
} KV_BLE_SERVICE_T;

/* An event reported to the application: 12 bytes. */
typedef struct {
    unsigned short event_type; /* 0 */
    unsigned short event_id;   /* 2 */
    int payload_length;        /* 4 */
    void *payload;             /* 8 */
} KV_BLE_EVENT_MSG_T;

/* The application's event handler. */
typedef int (*KV_BLE_EVENT_HANDLE_T)(KV_BLE_EVENT_MSG_T *);

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_BLE_H */

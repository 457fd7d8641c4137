/*
 * Records of the Wi-Fi scanning family: the access point a scan reports,
 * the event the platform hands to the application's handler, and the scan
 * parameters.
 *
 * Offsets in the comments are those of the module.
 */
#ifndef KAVRON_WIFI_H
#define KAVRON_WIFI_H

#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One access point found by a scan: 16 bytes. */
typedef struct {
    unsigned char mac_addr[6];   /*  0 */
    unsigned char padding[2];    /*  6 */
    int rssi;                    /*  8 */
    unsigned int channel_number; /* 12 */
} KV_WIFI_INFO_T;

/* An event passed to the handler set with kAPI_WifiSetHandler: 20 bytes.
 * The union is unnamed, so its member reads as event->info.  C99 has no
 * unnamed members; GCC accepts them there as an extension. */
typedef struct {
    unsigned char type; /*  0 */
#if defined(__GNUC__)
    __extension__
#endif
        union {
        KV_WIFI_INFO_T info; /*  4 */
    };
} KV_WIFI_EVENT_T;

/* Scan parameters: 4 bytes. */
typedef struct KV_WIFI_SCANPARAM_S {
    unsigned char round_number;     /* 0 */
    unsigned char max_bssid_number; /* 1 */
    unsigned char timeout;          /* 2 */
    unsigned char priority;         /* 3 */
} KV_WIFI_SCANPARAM_T;

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_WIFI_H */

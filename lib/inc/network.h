/*
 * Records and enumerations of the network family.
 */
#ifndef KAVRON_NETWORK_H
#define KAVRON_NETWORK_H

#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Traffic counters: 32 bytes. */
typedef struct {
    unsigned long long Rx_Bytes;           /*  0 */
    unsigned long long Tx_Bytes;           /*  8 */
    unsigned long      TX_Packets;         /* 16 */
    unsigned long      RX_Packets;         /* 20 */
    unsigned long      Rx_Dropped_Packets; /* 24 */
    unsigned long      Tx_Dropped_Packets; /* 28 */
} KVstatisticsData;

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_NETWORK_H */

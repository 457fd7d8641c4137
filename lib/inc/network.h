/*
 * Network registration, cell information and packet-data settings: the
 * records the network services fill or read by address.  Text fields are
 * fixed-size, NUL-terminated character arrays.
 *
 * Offsets in the comments are those of the module (32-bit ARM, AAPCS).
 */
#ifndef KAVRON_NETWORK_H
#define KAVRON_NETWORK_H

#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Serving cell as the platform reports it: 128 bytes. */
typedef struct {
    char networkmode[40]; /*   0 */
    char Mnc_Mcc[20];     /*  40 */
    int LAC;              /*  60 */
    int CellID;           /*  64 */
    char GSMBandStr[20];  /*  68 */
    char LTEBandStr[20];  /*  88 */
    int TAC;              /* 108 */
    int Rsrp;             /* 112 */
    int RXLEV;            /* 116 */
    int TA;               /* 120 */
    int SINR;             /* 124 */
} KVcpsiParm;

/* Serving LTE cell: 40 bytes. */
typedef struct {
    char Mnc_Mcc[20]; /*  0 */
    int CellID;       /* 20 */
    int TAC;          /* 24 */
    int Rsrp;         /* 28 */
    int Rsrq;         /* 32 */
    int RXSIGLEVEL;   /* 36 */
} KVcnetciParm;

/* Addresses of one packet-data context: 82 bytes. */
typedef struct {
    UINT8 cid;         /*  0 */
    UINT8 iptype;      /*  1 */
    char ipv4addr[16]; /*  2 */
    char ipv6addr[64]; /* 18 */
} KVcgpaddrParm;

/* Access point of one packet-data context: 42 bytes. */
typedef struct {
    UINT8 cid;       /*  0 */
    UINT8 iptype;    /*  1 */
    char ApnStr[40]; /*  2 */
} KVApnParm;

/* Authentication of one packet-data context: 102 bytes. */
typedef struct {
    UINT8 cid;       /*  0 */
    UINT8 authtype;  /*  1 */
    char user[50];   /*  2 */
    char passwd[50]; /* 52 */
} KVCGAUTHParm;

/* Activation state of one packet-data context: 3 bytes. */
typedef struct {
    UINT8 cid;       /* 0 */
    UINT8 isActived; /* 1 */
    UINT8 isdefine;  /* 2 */
} KVAPNact;

/* Traffic counters: 32 bytes. */
typedef struct {
    unsigned long long Rx_Bytes;      /*  0 */
    unsigned long long Tx_Bytes;      /*  8 */
    unsigned long TX_Packets;         /* 16 */
    unsigned long RX_Packets;         /* 20 */
    unsigned long Rx_Dropped_Packets; /* 24 */
    unsigned long Tx_Dropped_Packets; /* 28 */
} KVstatisticsData;

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_NETWORK_H */

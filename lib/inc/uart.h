/*
 * Serial ports: result and status codes, port numbers, line settings and
 * the receive callbacks.
 *
 * Offsets in the comments are those of the module (32-bit ARM, AAPCS,
 * enumerations in the smallest of 1, 2 or 4 bytes).
 */
#ifndef KAVRON_UART_H
#define KAVRON_UART_H

#include "enum_width.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 byte on the module, signed. */
typedef enum KAVRON_PACKED { KV_UART_RETURN_CODE_OK = 0, KV_UART_RETURN_CODE_ERROR = -1 } KV_Uart_Return_Code;

/* 1 byte on the module. */
typedef enum KAVRON_PACKED { KV_UART = 1, KV_UART2 = 2, KV_UART3 = 3, KV_UART_MAX = 4 } KV_Uart_Port_Number;

/* 1 byte on the module, signed. */
typedef enum KAVRON_PACKED { KV_UART_RX_IDEL = 0, KV_UART_RX_BUSY = 1, KV_UART_RX_STATUS_MAX = -1 } KV_Uart_Rx_Status;

/* 1 byte on the module. */
typedef enum KAVRON_PACKED { KV_UART_OPEN = 0, KV_UART_CLOSE = 1 } KV_Uart_Control;

/* 4 bytes on the module: the rates reach beyond 65535. */
typedef enum KAVRON_PACKED {
    KV_UART_BAUD_300 = 300,
    KV_UART_BAUD_600 = 600,
    KV_UART_BAUD_1200 = 1200,
    KV_UART_BAUD_2400 = 2400,
    KV_UART_BAUD_3600 = 3600,
    KV_UART_BAUD_4800 = 4800,
    KV_UART_BAUD_9600 = 9600,
    KV_UART_BAUD_19200 = 19200,
    KV_UART_BAUD_38400 = 38400,
    KV_UART_BAUD_57600 = 57600,
    KV_UART_BAUD_115200 = 115200,
    KV_UART_BAUD_230400 = 230400,
    KV_UART_BAUD_460800 = 460800,
    KV_UART_BAUD_921600 = 921600,
    KV_UART_BAUD_1842000 = 1842000,
    KV_UART_BAUD_3686400 = 3686400,
    KV_UART_MAX_NUM_BAUD = 3686401
} KV_UART_BaudRates;

/* 1 byte on the module. */
typedef enum KAVRON_PACKED {
    KV_UART_WORD_LEN_5 = 0,
    KV_UART_WORD_LEN_6 = 1,
    KV_UART_WORD_LEN_7 = 2,
    KV_UART_WORD_LEN_8 = 3
} KV_UART_WordLen;

/* 1 byte on the module. */
typedef enum KAVRON_PACKED { KV_UART_ONE_STOP_BIT = 0, KV_UART_ONE_HALF_OR_TWO_STOP_BITS = 1 } KV_UART_StopBits;

/* 1 byte on the module. */
typedef enum KAVRON_PACKED {
    KV_UART_NO_PARITY_BITS = 0,
    KV_UART_EVEN_PARITY_SELECT = 1,
    KV_UART_ODD_PARITY_SELECT = 2
} KV_UART_ParityTBits;

/* 1 byte on the module. */
typedef enum KAVRON_PACKED {
    KV_UART_RS485_DE_LOW_LEVEL = 0,
    KV_UART_RS485_DE_HIGH_LEVEL = 1
} KV_UartRs485DeActiveLevel;

/* Line settings: 8 bytes. */
struct KVuartConfiguration {
    KV_UART_BaudRates BaudRate;    /* 0 */
    KV_UART_WordLen DataBits;      /* 4 */
    KV_UART_StopBits StopBits;     /* 5 */
    KV_UART_ParityTBits ParityBit; /* 6 */
};
typedef struct KVuartConfiguration KVuartConfiguration;

/* Callbacks the platform calls for a port; what the arguments carry is the
 * platform's matter. */
typedef void (*KV_Uart_Callback)(KV_Uart_Port_Number, void *);
typedef void (*KV_Uart_CallbackEX)(KV_Uart_Port_Number, int, void *);

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_UART_H */

/*
 * The USB serial port: bus power state and the receive callbacks.
 */
#ifndef KAVRON_USB_VCOM_H
#define KAVRON_USB_VCOM_H

#include "enum_width.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 byte on the module. */
typedef enum KAVRON_PACKED { USB_VBUS_LOW = 0, USB_VBUS_HIGH = 1 } KV_Usb_Vbus_Status;

typedef void (*KV_Usb_Callback)(void *);
typedef void (*KV_Usb_CallbackEX)(int, void *);

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_USB_VCOM_H */

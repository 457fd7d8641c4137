/*
 * Records and enumerations of the usb_vcom family.
 */
#ifndef KAVRON_USB_VCOM_H
#define KAVRON_USB_VCOM_H

#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_USB_VCOM_H */

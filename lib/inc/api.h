/*
 * kavron application API: every entry point of the platform's service
 * table, the wrapper functions of the library, and get_kAPI.
 *
 * Call get_kAPI() with the service table address first, before any other
 * call and before anything allocates; every entry point is null until then.
 * An entry point whose slot the platform leaves empty stays null: calling
 * it is outside the contract.
 */
#ifndef KAVRON_API_H
#define KAVRON_API_H

#include <stddef.h>
#include <stdint.h>
#include <stdarg.h>

#include "os.h"
#include "network.h"
#include "simcard.h"
#include "sms.h"
#include "call.h"
#include "system.h"
#include "uart.h"
#include "usb_vcom.h"
#include "gpio.h"
#include "module_gpio.h"
#include "pwm.h"
#include "pm.h"
#include "spi.h"
#include "i2c.h"
#include "rtc.h"
#include "file_system.h"
#include "lfs.h"
#include "app_download.h"
#include "app_updater.h"
#include "sockets.h"
#include "tcpip.h"
#include "htp_client.h"
#include "ntp_client.h"
#include "https.h"
#include "ftps.h"
#include "mqtts_client.h"
#include "ssl.h"
#include "ping.h"
#include "audio.h"
#include "tts_api.h"
#include "lcd.h"
#include "cam.h"
#include "gps.h"
#include "loc.h"
#include "wifi.h"
#include "ble.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Binds every entry point from the platform's service table at `argv`. */
void get_kAPI(void *argv);

/* Callback types declared with the entry points rather than with a family. */
typedef void (*AlCallback)(void); /* real-time clock alarm */

/* Pointer types and entry points, from the catalogue. */
#define KV_TYPE(type, result, params) typedef result(*type) params;
#define KV_VAR(group, index, name, type) extern type name;
#include "catalogue/catalogue.def"

/* ------------------------------------------------------------------------
 * Heap wrappers
 * ------------------------------------------------------------------------ */

/* A block of `size` bytes from the platform heap: OsaMemAlloc(NULL, size),
 * returned unchanged (null when the platform refuses; size 0 is passed on). */
void *kAPI_Malloc(UINT32 size);

/* Releases `p` to the platform heap with OsaMemFree; does nothing for null. */
void kAPI_Free(void *p);

/* ------------------------------------------------------------------------
 * Wi-Fi and BLE functions
 * ------------------------------------------------------------------------ */

/* Wi-Fi scanning (rows in catalogue/wifi.def): each call does nothing when
 * the platform left its slot empty at binding time.
 *
 * Bluetooth Low Energy (rows in catalogue/ble.def): each call goes to what
 * the service table holds at the moment of the call, with the arguments and
 * result unchanged. */
#define KV_FUNCTION(group, index, name, result, params, args) result name params;
#include "catalogue/catalogue.def"

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_API_H */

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
typedef void (*AlCallback)(void);   /* real-time clock alarm */

/* Pointer types and entry points, from the catalogue. */
#define KV_TYPE(type, result, params) typedef result (*type) params;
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

/* Wi-Fi scanning.  Each call does nothing when the platform left its slot
 * empty at binding time. */
void kAPI_WifiSetHandler(void (*handler)(const KV_WIFI_EVENT_T *));
void kAPI_WifiScanStart(void);
void kAPI_WifiScanStop(void);
void kAPI_WifiSetScanParam(const KV_WIFI_SCANPARAM_T *param);

/* Bluetooth Low Energy.  Each call goes to what the service table holds at
 * the moment of the call, with the arguments and result unchanged. */
int  kAPI_BleOpen(kMsgQRef msgQ, int flag);
void kAPI_BleClose(void);
void kAPI_BleRegisterEventHandle(KV_BLE_EVENT_HANDLE_T handle);
void kAPI_BleCreateRandomAddress(KV_BLE_ADDR_T *address);
int  kAPI_BleSetAddress(KV_BLE_ADDR_T *address);
int  kAPI_BleCreateAdvData(int dataType, void *advData, int advDataSize, const void *data, int length);
int  kAPI_BleSetAdvData(const void *advData, int length);
int  kAPI_BleSetAdvParam(KV_BLE_ADV_PARAM_T *param);
int  kAPI_BleRegisterService(KV_BLE_SERVICE_T *service, int length);
int  kAPI_BleUnregisterService(void);
int  kAPI_BleEnableAdv(void);
int  kAPI_BleDisableAdv(void);
int  kAPI_BleScan(unsigned char type, unsigned short interval, unsigned short window, unsigned char own_address_type);
int  kAPI_BleScanStop(void);
int  kAPI_BleConnect(KV_BLE_ADDR_T *addr, int type);
int  kAPI_BleDisconnect(void);
int  kAPI_BleIndicate(unsigned short att_handle, const void *data, int size);
int  kAPI_BleNotify(unsigned short att_handle, const void *data, int size);
int  kAPI_BleMtuRequest(unsigned short mtu_size);
int  kAPI_BleFindInformationRequest(unsigned short start, unsigned short end);
int  kAPI_BleReadByGroupTypeRequest(unsigned short start, unsigned short end, KV_UUID_T *attribute_group_type);
int  kAPI_BleReadByTypeRequest(unsigned short start, unsigned short end, KV_UUID_T *attribute_type);
int  kAPI_BleReadRequest(unsigned short attribute_handle);
int  kAPI_BleWriteRequest(unsigned short attribute_handle, const void *data, unsigned short size);
int  kAPI_BleWriteCommand(unsigned short attribute_handle, const void *data, unsigned short size);

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_API_H */

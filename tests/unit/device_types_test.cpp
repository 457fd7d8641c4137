// Device I/O entry points: every variable and every pointer type has exactly
// the function type the platform implements (result and parameters), so a
// wrong type fails to compile here, on the host and on the module alike.
// Checked at compile time; this unit has no run-time tests.
#include <type_traits>

#include "api.h"
#include "entry_types.h"

// The status light and pin multiplexing entry points are defined by the
// library but declared by no public header; only their pointer types are
// public.  Declared here with a type of their own, they would clash with any
// header that declared them, and this unit would not compile.  Nothing here
// refers to them.
extern "C" {
// Their function types are checked further down through the public pointer types alone, using
// KV_EXPECT_FUNCTION_TYPE.
extern char kAPI_NetStatusService;
extern char kAPI_PinmuxFunc;
}

// Callback types.
static_assert(std::is_same<KV_Uart_Callback, void (*)(KV_Uart_Port_Number, void *)>::value, "KV_Uart_Callback");
// The EX form puts an int between the port and the user pointer; the plain form has only the port
// and the pointer.
static_assert(
    std::is_same<KV_Uart_CallbackEX, void (*)(KV_Uart_Port_Number, int, void *)>::value, "KV_Uart_CallbackEX");
static_assert(std::is_same<KV_Usb_Callback, void (*)(void *)>::value, "KV_Usb_Callback");
static_assert(std::is_same<KV_Usb_CallbackEX, void (*)(int, void *)>::value, "KV_Usb_CallbackEX");
// These three name the same type, void (*)(void). Each is checked under its own name, so changing
// any one of them alone fails here.
static_assert(std::is_same<GPIOCallback, void (*)(void)>::value, "GPIOCallback");
static_assert(std::is_same<PowerKeyIntCallback, void (*)(void)>::value, "PowerKeyIntCallback");
static_assert(std::is_same<AlCallback, void (*)(void)>::value, "AlCallback");

// Aliases of records.
static_assert(std::is_same<KVuartConfiguration, struct KVuartConfiguration>::value, "KVuartConfiguration");
// t_rtc must be the struct rtc_time record itself, not another record with the same layout,
// because the rtc entry points take t_rtc * and the call test passes one.
static_assert(std::is_same<t_rtc, struct rtc_time>::value, "t_rtc");

// Entry points, group by group: name, pointer type, result, parameters.
// uart
KV_EXPECT_ENTRY_TYPE(kAPI_UartWrite, _kAPI_UartWrite, int, (KV_Uart_Port_Number, UINT8 *, UINT32));
// Read takes unsigned char * and a signed int count, while write takes UINT8 * and UINT32; each is
// checked as written, so making one match the other changes a checked type.
KV_EXPECT_ENTRY_TYPE(kAPI_UartRead, _kAPI_UartRead, int, (KV_Uart_Port_Number, unsigned char *, int));
KV_EXPECT_ENTRY_TYPE(kAPI_UartWriteString, _kAPI_UartWriteString, int, (KV_Uart_Port_Number, UINT8 *));
// SetConfig takes a const record pointer and GetConfig a plain one; const is part of the parameter
// type, so adding or dropping it fails here.
KV_EXPECT_ENTRY_TYPE(
    kAPI_UartSetConfig, _kAPI_UartSetConfig, KV_Uart_Return_Code, (KV_Uart_Port_Number, const KVuartConfiguration *));
KV_EXPECT_ENTRY_TYPE(
    kAPI_UartGetConfig, _kAPI_UartGetConfig, KV_Uart_Return_Code, (KV_Uart_Port_Number, KVuartConfiguration *));
// The ellipsis belongs to the function type, so a declaration with fixed parameters fails here;
// the call test then reads the variable arguments back.
KV_EXPECT_ENTRY_TYPE(kAPI_UartPrintf, _kAPI_UartPrintf, KV_Uart_Return_Code, (const char *, ...));
// Swapping two of the char * parameters keeps this type list unchanged, so only the call test,
// which compares each address, would catch it.
KV_EXPECT_ENTRY_TYPE(kAPI_SendATCMDWaitResp, _kAPI_SendATCMDWaitResp, KV_Uart_Return_Code,
    (int, char *, int, char *, int, char *, char *, int));
KV_EXPECT_ENTRY_TYPE(kAPI_UartRxStatus, _kAPI_UartRxStatus, KV_Uart_Rx_Status, (KV_Uart_Port_Number, int));
// The control value is passed by value as KV_Uart_Control, not by pointer.
KV_EXPECT_ENTRY_TYPE(kAPI_UartControl, _kAPI_UartControl, KV_Uart_Return_Code, (KV_Uart_Port_Number, KV_Uart_Control));
KV_EXPECT_ENTRY_TYPE(kAPI_UartRefRegister, _kAPI_UartRefRegister, int, (KV_Uart_Port_Number, kMsgQRef));
KV_EXPECT_ENTRY_TYPE(kAPI_UartRegisterCallback, _kAPI_UartRegisterCallback, KV_Uart_Return_Code,
    (KV_Uart_Port_Number, KV_Uart_Callback));
KV_EXPECT_ENTRY_TYPE(kAPI_UartRegisterCallbackEX, _kAPI_UartRegisterCallbackEX, KV_Uart_Return_Code,
    (KV_Uart_Port_Number, KV_Uart_CallbackEX, void *));
// The Rs485 pin assignment sits in the uart group but returns KV_GPIOReturnCode; the Ex form adds
// the active level as a third parameter.
KV_EXPECT_ENTRY_TYPE(kAPI_UartRs485DePinAssign, _kAPI_UartRs485DePinAssign, KV_GPIOReturnCode,
    (KV_Uart_Port_Number, KV_Module_GPIONumbers));
KV_EXPECT_ENTRY_TYPE(kAPI_UartRs485DePinAssignEx, _kAPI_UartRs485DePinAssignEx, KV_GPIOReturnCode,
    (KV_Uart_Port_Number, KV_Module_GPIONumbers, KV_UartRs485DeActiveLevel));
// usb
KV_EXPECT_ENTRY_TYPE(kAPI_UsbVbusDetect, _kAPI_UsbVbusDetect, KV_Usb_Vbus_Status, (void));
// Usb lengths are unsigned long, unlike the UINT32 and int lengths of the uart group.
KV_EXPECT_ENTRY_TYPE(kAPI_UsbVcomWrite, _kAPI_UsbVcomWrite, int, (unsigned char *, unsigned long));
KV_EXPECT_ENTRY_TYPE(kAPI_UsbVcomRead, _kAPI_UsbVcomRead, int, (unsigned char *, unsigned long));
// The plain usb callback registration takes only the callback; the EX form also takes a user
// pointer that matches the void * of KV_Usb_CallbackEX.
KV_EXPECT_ENTRY_TYPE(kAPI_UsbVcomRegisterCallback, _kAPI_UsbVcomRegisterCallback, int, (KV_Usb_Callback));
KV_EXPECT_ENTRY_TYPE(kAPI_UsbVcomRegisterCallbackEX, _kAPI_UsbVcomRegisterCallbackEX, int, (KV_Usb_CallbackEX, void *));
// gpio
KV_EXPECT_ENTRY_TYPE(kAPI_GpioSetValue, _kAPI_GpioSetValue, KV_GPIOReturnCode, (unsigned int, unsigned int));
KV_EXPECT_ENTRY_TYPE(kAPI_GpioGetValue, _kAPI_GpioGetValue, KV_GPIOReturnCode, (unsigned int));
KV_EXPECT_ENTRY_TYPE(kAPI_GpioConfigInterrupt, _kAPI_GpioConfigInterrupt, KV_GPIOReturnCode,
    (unsigned int, KV_GPIOTransitionType, GPIOCallback));
KV_EXPECT_ENTRY_TYPE(
    kAPI_GpioWakeupEnable, _kAPI_GpioWakeupEnable, KV_GPIOReturnCode, (unsigned int, KV_GPIOTransitionType));
KV_EXPECT_ENTRY_TYPE(kAPI_setPinFunction, _kAPI_setPinFunction, KV_GPIOReturnCode, (unsigned int, unsigned int));
// Both names of slot 200 have their own pointer type, and both must have the same (unsigned int,
// unsigned int) parameters.
KV_EXPECT_ENTRY_TYPE(kAPI_setGpioDirection, _kAPI_setGpioDirection, KV_GPIOReturnCode, (unsigned int, unsigned int));
KV_EXPECT_ENTRY_TYPE(kAPI_GpioSetDirection, _kAPI_GpioSetDirection, KV_GPIOReturnCode, (unsigned int, unsigned int));
// The configuration record is a by-value parameter, so a pointer here fails; the call test checks
// that the record arrives whole.
KV_EXPECT_ENTRY_TYPE(kAPI_GpioConfig, _kAPI_GpioConfig, KV_GPIOReturnCode, (unsigned int, KV_GPIOConfiguration));
KV_EXPECT_ENTRY_TYPE(kAPI_InitNetLight, _kAPI_InitNetLight, int, (unsigned int));
KV_EXPECT_ENTRY_TYPE(kAPI_GpioGetDirection, _kAPI_GpioGetDirection, KV_GPIOReturnCode, (unsigned int));
// hardware
KV_EXPECT_FUNCTION_TYPE(_kAPI_NetStatusService, int, (unsigned int));
KV_EXPECT_FUNCTION_TYPE(_kAPI_PinmuxFunc, KV_GPIOReturnCode, (unsigned int, unsigned int));
// pwm
KV_EXPECT_ENTRY_TYPE(kAPI_PWMConfig, _kAPI_PWMConfig, PWM_ReturnCode,
    (KV_PWM_DEVICE_NUM, PWM_SWITCH, unsigned char, unsigned short, unsigned short));
// The Ex form replaces the five separate parameters with one KV_PWM_CONFIG pointer.
KV_EXPECT_ENTRY_TYPE(kAPI_PWMConfigEx, _kAPI_PWMConfigEx, PWM_ReturnCode, (KV_PWM_CONFIG *));
// pmu
KV_EXPECT_ENTRY_TYPE(kAPI_ReadAdc, _kAPI_ReadAdc, unsigned int, (int));
KV_EXPECT_ENTRY_TYPE(kAPI_ReadVbat, _kAPI_ReadVbat, unsigned int, (void));
KV_EXPECT_ENTRY_TYPE(kAPI_SysPowerOff, _kAPI_SysPowerOff, void, (void));
KV_EXPECT_ENTRY_TYPE(kAPI_SysReset, _kAPI_SysReset, void, (void));
KV_EXPECT_ENTRY_TYPE(kAPI_SetVddAux, _kAPI_SetVddAux, int, (unsigned int));
KV_EXPECT_ENTRY_TYPE(kAPI_GetPowerUpEvent, _kAPI_GetPowerUpEvent, POWER_UP_REASON, (void));
KV_EXPECT_ENTRY_TYPE(kAPI_GetPowerDownEvent, _kAPI_GetPowerDownEvent, POWER_DOWN_REASON, (void));
KV_EXPECT_ENTRY_TYPE(kAPI_GetPowerKeyStatus, _kAPI_GetPowerKeyStatus, ONKEY_STATUS, (void));
// A UINT8 result with a UINT8 and a UINT32 argument; the call test checks that 0xFE and 0xFFFFFFFF
// pass through without sign extension.
KV_EXPECT_ENTRY_TYPE(kAPI_SetPowerKeyOffFunc, _kAPI_SetPowerKeyOffFunc, UINT8, (UINT8, UINT32));
KV_EXPECT_ENTRY_TYPE(kAPI_PowerKeyRegisterCallback, _kAPI_PowerKeyRegisterCallback, void, (PowerKeyIntCallback));
// systemSleep
KV_EXPECT_ENTRY_TYPE(kAPI_SystemSleepSet, _kAPI_SystemSleepSet, int, (KV_SYSTEM_SLEEP_FLAG));
KV_EXPECT_ENTRY_TYPE(kAPI_SystemSleepGet, _kAPI_SystemSleepGet, KV_SYSTEM_SLEEP_FLAG, (void));
KV_EXPECT_ENTRY_TYPE(kAPI_SystemSleepExSet, _kAPI_SystemSleepExSet, int, (KV_SYSTEM_SLEEP_FLAG, unsigned char));
// Returns the KV_SleepEx_str record by value, so a pointer result fails here.
KV_EXPECT_ENTRY_TYPE(kAPI_SystemSleepExGet, _kAPI_SystemSleepExGet, KV_SleepEx_str, (void));
KV_EXPECT_ENTRY_TYPE(kAPI_SystemAlarmClock2Wakeup, _kAPI_SystemAlarmClock2Wakeup, int, (unsigned long));
// spi
KV_EXPECT_ENTRY_TYPE(kAPI_SPIReadBytes, _kAPI_SPIReadBytes, KV_SPI_ReturnCode, (unsigned int *, unsigned int *, int));
KV_EXPECT_ENTRY_TYPE(kAPI_ExtSpiReadBytes, _kAPI_ExtSpiReadBytes, KV_SPI_ReturnCode,
    (unsigned char *, unsigned int, unsigned char *, unsigned int));
KV_EXPECT_ENTRY_TYPE(kAPI_SPIWriteBytes, _kAPI_SPIWriteBytes, KV_SPI_ReturnCode, (unsigned int *, int));
KV_EXPECT_ENTRY_TYPE(kAPI_SPIConfigInit, _kAPI_SPIConfigInit, KV_SPI_ReturnCode, (int, int));
KV_EXPECT_ENTRY_TYPE(kAPI_SpiConfigInitEx, _kAPI_SpiConfigInitEx, KV_SPI_ReturnCode, (KV_SPI_DEV *));
KV_EXPECT_ENTRY_TYPE(kAPI_SpiReadBytesEx, _kAPI_SpiReadBytesEx, KV_SPI_ReturnCode,
    (KV_SPI_DEV *, uint8_t *, uint32_t, uint8_t *, uint32_t));
KV_EXPECT_ENTRY_TYPE(
    kAPI_SpiWriteBytesEx, _kAPI_SpiWriteBytesEx, KV_SPI_ReturnCode, (KV_SPI_DEV *, uint8_t *, uint32_t));
// bus
KV_EXPECT_ENTRY_TYPE(kAPI_I2CRead, _kAPI_I2CRead, KV_I2C_ReturnCode, (int, UINT8, UINT8, UINT8 *, UINT16));
// Read, write and both Ex forms share one parameter list, but each has its own line, so changing
// one alone fails only that line.
KV_EXPECT_ENTRY_TYPE(kAPI_I2CWrite, _kAPI_I2CWrite, KV_I2C_ReturnCode, (int, UINT8, UINT8, UINT8 *, UINT16));
KV_EXPECT_ENTRY_TYPE(kAPI_I2CReadEx, _kAPI_I2CReadEx, KV_I2C_ReturnCode, (int, UINT8, UINT8, UINT8 *, UINT16));
KV_EXPECT_ENTRY_TYPE(kAPI_I2CWriteEx, _kAPI_I2CWriteEx, KV_I2C_ReturnCode, (int, UINT8, UINT8, UINT8 *, UINT16));
// Bus configuration takes a KV_I2C_DEV pointer, like the SPI Ex configuration takes KV_SPI_DEV.
KV_EXPECT_ENTRY_TYPE(kAPI_I2CConfigInit, _kAPI_I2CConfigInit, KV_I2C_ReturnCode, (KV_I2C_DEV *));
// spiNor
KV_EXPECT_ENTRY_TYPE(kAPI_ExtNorFlashInit, _kAPI_ExtNorFlashInit, void, (void));
KV_EXPECT_ENTRY_TYPE(
    kAPI_ExtNorFlashShowSupportList, _kAPI_ExtNorFlashShowSupportList, KV_SPI_ReturnCode, (void *, int));
KV_EXPECT_ENTRY_TYPE(kAPI_ExtNorFlashBlock64kErase, _kAPI_ExtNorFlashBlock64kErase, KV_SPI_ReturnCode, (int, int));
KV_EXPECT_ENTRY_TYPE(kAPI_ExtNorFlashSectorErase, _kAPI_ExtNorFlashSectorErase, KV_SPI_ReturnCode, (int, int));
// Flash read and write take the same three parameters: an int between two unsigned ints.
KV_EXPECT_ENTRY_TYPE(kAPI_ExtNorFlashRead, _kAPI_ExtNorFlashRead, KV_SPI_ReturnCode, (unsigned int, int, unsigned int));
KV_EXPECT_ENTRY_TYPE(
    kAPI_ExtNorFlashWrite, _kAPI_ExtNorFlashWrite, KV_SPI_ReturnCode, (unsigned int, int, unsigned int));
KV_EXPECT_ENTRY_TYPE(kAPI_ExtNorFlashReadID, _kAPI_ExtNorFlashReadID, KV_SPI_ReturnCode, (unsigned char *));
// The chip select takes a plain char.
KV_EXPECT_ENTRY_TYPE(kAPI_ExtNorFlashCs, _kAPI_ExtNorFlashCs, void, (char));
// rtc
KV_EXPECT_ENTRY_TYPE(kAPI_SetRealTimeClock, _kAPI_RtcSetRealTime, INT16, (t_rtc *));
// In the rtc group, variable and pointer type names differ: kAPI_SetRealTimeClock and
// kAPI_GetRealTimeClock use _kAPI_RtcSetRealTime and _kAPI_RtcGetRealTime. Their INT16 result is
// what the call test reads back as -12345.
KV_EXPECT_ENTRY_TYPE(kAPI_GetRealTimeClock, _kAPI_RtcGetRealTime, INT16, (t_rtc *));
KV_EXPECT_ENTRY_TYPE(kAPI_RtcSetAlarm, _kAPI_RtcSetAlarm, void, (t_rtc *));
KV_EXPECT_ENTRY_TYPE(kAPI_RtcGetAlarm, _kAPI_RtcGetAlarm, void, (t_rtc *));
// The alarm is switched by a BOOL, and the callback registered on the next line has the AlCallback
// type checked above.
KV_EXPECT_ENTRY_TYPE(kAPI_RtcEnableAlarm, _kAPI_RtcEnableAlarm, void, (BOOL));
KV_EXPECT_ENTRY_TYPE(kAPI_RtcRegisterCB, _kAPI_RtcRegisterCB, void, (AlCallback));

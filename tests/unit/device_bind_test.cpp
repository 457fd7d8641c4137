// Device I/O entry points: after binding, every one holds its slot, both
// names of the double-named pin-direction slot included.
#include "bind_fixture.h"

// The status light and pin multiplexing entry points are defined by the
// library but declared by no public header: an application declares them.
extern "C" {
// C linkage keeps these names unmangled. The pointer types follow the function types the catalogue
// gives _kAPI_NetStatusService and _kAPI_PinmuxFunc: int (unsigned int) and KV_GPIOReturnCode
// (unsigned int, unsigned int).
extern int (*kAPI_NetStatusService)(unsigned int);
// The pin multiplexer returns the same KV_GPIOReturnCode as the gpio entry points and takes two
// unsigned ints.
extern KV_GPIOReturnCode (*kAPI_PinmuxFunc)(unsigned int, unsigned int);
}

namespace {

using kavron_test::BoundTable;
using kavron_test::SlotCase;

// Each row pairs a device entry point with its slot index. Rows are grouped by peripheral, not
// sorted by slot, so uart at 145 to 158 is followed by usb at 450 to 454 and gpio at 195 to 203.
// Slot 200 appears twice, for kAPI_setGpioDirection and kAPI_GpioSetDirection. Slots 645 and 646
// belong to the two entry points declared above, and KV_SLOT_CASE can name them only because of
// those declarations.
const SlotCase kDevice[] = {
    // uart
    KV_SLOT_CASE(kAPI_UartWrite, 145),
    KV_SLOT_CASE(kAPI_UartRead, 146),
    KV_SLOT_CASE(kAPI_UartWriteString, 147),
    KV_SLOT_CASE(kAPI_UartSetConfig, 148),
    KV_SLOT_CASE(kAPI_UartGetConfig, 149),
    KV_SLOT_CASE(kAPI_UartPrintf, 150),
    KV_SLOT_CASE(kAPI_SendATCMDWaitResp, 151),
    KV_SLOT_CASE(kAPI_UartRxStatus, 152),
    KV_SLOT_CASE(kAPI_UartControl, 153),
    KV_SLOT_CASE(kAPI_UartRefRegister, 154),
    KV_SLOT_CASE(kAPI_UartRegisterCallback, 155),
    KV_SLOT_CASE(kAPI_UartRegisterCallbackEX, 156),
    KV_SLOT_CASE(kAPI_UartRs485DePinAssign, 157),
    KV_SLOT_CASE(kAPI_UartRs485DePinAssignEx, 158),
    // usb
    KV_SLOT_CASE(kAPI_UsbVbusDetect, 450),
    KV_SLOT_CASE(kAPI_UsbVcomWrite, 451),
    KV_SLOT_CASE(kAPI_UsbVcomRead, 452),
    KV_SLOT_CASE(kAPI_UsbVcomRegisterCallback, 453),
    KV_SLOT_CASE(kAPI_UsbVcomRegisterCallbackEX, 454),
    // gpio
    KV_SLOT_CASE(kAPI_GpioSetValue, 195),
    KV_SLOT_CASE(kAPI_GpioGetValue, 196),
    KV_SLOT_CASE(kAPI_GpioConfigInterrupt, 197),
    KV_SLOT_CASE(kAPI_GpioWakeupEnable, 198),
    KV_SLOT_CASE(kAPI_setPinFunction, 199),
    KV_SLOT_CASE(kAPI_setGpioDirection, 200),
    KV_SLOT_CASE(kAPI_GpioSetDirection, 200),
    KV_SLOT_CASE(kAPI_GpioConfig, 201),
    KV_SLOT_CASE(kAPI_InitNetLight, 202),
    KV_SLOT_CASE(kAPI_GpioGetDirection, 203),
    // hardware
    KV_SLOT_CASE(kAPI_NetStatusService, 645),
    KV_SLOT_CASE(kAPI_PinmuxFunc, 646),
    // pwm
    KV_SLOT_CASE(kAPI_PWMConfig, 205),
    KV_SLOT_CASE(kAPI_PWMConfigEx, 206),
    // pmu
    KV_SLOT_CASE(kAPI_ReadAdc, 210),
    KV_SLOT_CASE(kAPI_ReadVbat, 211),
    KV_SLOT_CASE(kAPI_SysPowerOff, 212),
    KV_SLOT_CASE(kAPI_SysReset, 213),
    KV_SLOT_CASE(kAPI_SetVddAux, 214),
    KV_SLOT_CASE(kAPI_GetPowerUpEvent, 215),
    KV_SLOT_CASE(kAPI_GetPowerDownEvent, 216),
    KV_SLOT_CASE(kAPI_GetPowerKeyStatus, 217),
    KV_SLOT_CASE(kAPI_SetPowerKeyOffFunc, 218),
    KV_SLOT_CASE(kAPI_PowerKeyRegisterCallback, 219),
    // systemSleep
    KV_SLOT_CASE(kAPI_SystemSleepSet, 190),
    KV_SLOT_CASE(kAPI_SystemSleepGet, 191),
    KV_SLOT_CASE(kAPI_SystemSleepExSet, 192),
    KV_SLOT_CASE(kAPI_SystemSleepExGet, 193),
    KV_SLOT_CASE(kAPI_SystemAlarmClock2Wakeup, 194),
    // spi
    KV_SLOT_CASE(kAPI_SPIReadBytes, 220),
    KV_SLOT_CASE(kAPI_ExtSpiReadBytes, 221),
    KV_SLOT_CASE(kAPI_SPIWriteBytes, 222),
    KV_SLOT_CASE(kAPI_SPIConfigInit, 223),
    KV_SLOT_CASE(kAPI_SpiConfigInitEx, 224),
    KV_SLOT_CASE(kAPI_SpiReadBytesEx, 225),
    KV_SLOT_CASE(kAPI_SpiWriteBytesEx, 226),
    // bus
    KV_SLOT_CASE(kAPI_I2CRead, 230),
    KV_SLOT_CASE(kAPI_I2CWrite, 231),
    KV_SLOT_CASE(kAPI_I2CReadEx, 232),
    KV_SLOT_CASE(kAPI_I2CWriteEx, 233),
    KV_SLOT_CASE(kAPI_I2CConfigInit, 234),
    // spiNor
    KV_SLOT_CASE(kAPI_ExtNorFlashInit, 675),
    KV_SLOT_CASE(kAPI_ExtNorFlashShowSupportList, 676),
    KV_SLOT_CASE(kAPI_ExtNorFlashBlock64kErase, 677),
    KV_SLOT_CASE(kAPI_ExtNorFlashSectorErase, 678),
    KV_SLOT_CASE(kAPI_ExtNorFlashRead, 679),
    KV_SLOT_CASE(kAPI_ExtNorFlashWrite, 680),
    KV_SLOT_CASE(kAPI_ExtNorFlashReadID, 681),
    KV_SLOT_CASE(kAPI_ExtNorFlashCs, 682),
    // rtc
    KV_SLOT_CASE(kAPI_SetRealTimeClock, 655),
    KV_SLOT_CASE(kAPI_GetRealTimeClock, 656),
    KV_SLOT_CASE(kAPI_RtcSetAlarm, 657),
    KV_SLOT_CASE(kAPI_RtcGetAlarm, 658),
    KV_SLOT_CASE(kAPI_RtcEnableAlarm, 659),
    KV_SLOT_CASE(kAPI_RtcRegisterCB, 660),
};

// Every row of kDevice goes through the fixture's expect_slots in one test. A new device entry
// point needs a row above and a matching type check in the device types unit.
TEST_F(BoundTable, DeviceEntryPointsHoldTheirSlots) { expect_slots(kDevice); }

}  // namespace

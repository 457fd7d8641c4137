// Calls through bound device entry points.  Each fake below has the function
// type the platform implements; the call goes through the entry point's own
// pointer type, so a wrong parameter or result type in the catalogue shows
// here as a garbled argument or result on the module's calling convention: a
// record passed by value in registers and on the stack, a small record
// returned in a register, narrow signed and unsigned results, arguments past
// the fourth on the stack, and a variable argument list.
#include <cstdarg>
#include <cstring>

#include "bind_fixture.h"

namespace {

using kavron_test::BoundTable;

// Slots of the entry points called here.
constexpr unsigned kUartPrintfSlot = 150;
// These indices must equal the rows of the device slot table; with a mismatch the fake lands in a
// slot the entry point under test does not read, and its checks fail.
constexpr unsigned kSendATCMDWaitRespSlot = 151;
constexpr unsigned kUartRxStatusSlot = 152;
constexpr unsigned kSystemSleepExGetSlot = 193;
constexpr unsigned kGpioGetValueSlot = 196;
constexpr unsigned kGpioConfigSlot = 201;
constexpr unsigned kPWMConfigSlot = 205;
constexpr unsigned kSetPowerKeyOffFuncSlot = 218;
constexpr unsigned kSPIConfigInitSlot = 223;
constexpr unsigned kI2CReadSlot = 230;
constexpr unsigned kGetRealTimeClockSlot = 656;

// What the fakes received.
struct Received {
    // Fakes convert narrow and enumeration arguments to int before storing them here, so a
    // sign-extended byte shows up as a negative value.
    int ints[8];
    // At least 64 bits wide, so a UINT32 that was sign-extended in transit shows as a value above
    // 0xFFFFFFFF.
    unsigned long long wide;
    // Holds the addresses the fakes received, compared with the caller's own buffers rather than
    // with their contents.
    const void *pointers[8];
    KV_GPIOConfiguration config;
};
// Every fake shares this record, and DeviceCalls::SetUp zeroes it before each test, so values left
// by an earlier test cannot make a check pass.
Received g_got;

class DeviceCalls : public BoundTable {
protected:
    void SetUp() override {
        BoundTable::SetUp();
        std::memset(&g_got, 0, sizeof g_got);
    }

    // Writes the fake into one slot of table_ and binds again, so several installs in a row each
    // rebind. The four-install test relies on table_ keeping the earlier fakes across later binds.
    template <typename Fn>
    void install(unsigned slot, Fn *fn) {
        table_[slot] = reinterpret_cast<void *>(fn);
        bind();
    }
};

// --- a record passed by value ----------------------------------------------

int g_isr_calls;
int g_wu_calls;
void count_isr() { ++g_isr_calls; }
// Adds 10 instead of 1 so the two callbacks stay apart: if isr and wu were swapped in transit, the
// counts would come out 10 and 1 instead of 1 and 10.
void count_wu() { g_wu_calls += 10; }

KV_GPIOReturnCode fake_gpio_config(unsigned int pin, KV_GPIOConfiguration config) {
    g_got.ints[0] = static_cast<int>(pin);
    g_got.config = config;
    return KV_GPIORC_PULLED_AND_OUTPUT;
}

TEST_F(DeviceCalls, PinConfigurationArrivesWholeByValue) {
    install(kGpioConfigSlot, &fake_gpio_config);
    KV_GPIOConfiguration config;
    std::memset(&config, 0, sizeof config);
    config.pinDir = KV_GPIO_OUT_PIN;
    // Every byte of this value differs, so a field shifted or cut short by a wrong record layout
    // does not compare equal.
    config.initLv = 0xA5C3F00Du;
    config.pinPull = KV_GPIO_PULLDN_ENABLE;
    config.pinEd = KV_GPIO_TWO_EDGE;
    config.isr = &count_isr;
    config.wu = &count_wu;

    EXPECT_EQ(kAPI_GpioConfig(33u, config), KV_GPIORC_PULLED_AND_OUTPUT);

    EXPECT_EQ(g_got.ints[0], 33);
    EXPECT_EQ(g_got.config.pinDir, KV_GPIO_OUT_PIN);
    EXPECT_EQ(g_got.config.initLv, 0xA5C3F00Du);
    EXPECT_EQ(g_got.config.pinPull, KV_GPIO_PULLDN_ENABLE);
    EXPECT_EQ(g_got.config.pinEd, KV_GPIO_TWO_EDGE);
    // ASSERT ends the test here if a callback pointer came through wrong, so the calls below never
    // go through a garbled pointer.
    ASSERT_EQ(g_got.config.isr, &count_isr);
    ASSERT_EQ(g_got.config.wu, &count_wu);
    g_isr_calls = g_wu_calls = 0;
    g_got.config.isr();
    g_got.config.wu();
    EXPECT_EQ(g_isr_calls, 1);
    EXPECT_EQ(g_wu_calls, 10);
}

// --- a record returned by value ----------------------------------------------

KV_SleepEx_str fake_sleep_ex_get() {
    KV_SleepEx_str s;
    s.sleep_flag = KV_SYSTEM_SLEEP_ENABLE;
    s.time = 200;
    return s;
}

TEST_F(DeviceCalls, SleepSettingReturnsWholeByValue) {
    install(kSystemSleepExGetSlot, &fake_sleep_ex_get);
    const KV_SleepEx_str s = kAPI_SystemSleepExGet();
    EXPECT_EQ(s.sleep_flag, KV_SYSTEM_SLEEP_ENABLE);
    EXPECT_EQ(s.time, 200);
}

// --- narrow results ----------------------------------------------------------

KV_GPIOReturnCode fake_gpio_get_value(unsigned int pin) {
    g_got.ints[0] = static_cast<int>(pin);
    return KV_GPIORC_INVALID_PORT_HANDLE;
}
KV_Uart_Rx_Status fake_uart_rx_status(KV_Uart_Port_Number port, int timeout) {
    g_got.ints[1] = port;
    g_got.ints[2] = timeout;
    return KV_UART_RX_STATUS_MAX;
}
KV_SPI_ReturnCode fake_spi_config_init(int mode, int clock) {
    g_got.ints[3] = mode;
    g_got.ints[4] = clock;
    return KV_SPI_RC_ERROR;
}
INT16 fake_get_real_time_clock(t_rtc *time) {
    g_got.pointers[0] = time;
    return -12345;
}

TEST_F(DeviceCalls, NegativeOneByteAndTwoByteResultsArriveNegative) {
    install(kGpioGetValueSlot, &fake_gpio_get_value);
    install(kUartRxStatusSlot, &fake_uart_rx_status);
    install(kSPIConfigInitSlot, &fake_spi_config_init);
    install(kGetRealTimeClockSlot, &fake_get_real_time_clock);

    // 0xFFFFFFFF passed to the unsigned int parameter and stored as int reads back as -1. The
    // result must come back as -100, the value KV_GPIORC_INVALID_PORT_HANDLE has, and not as the
    // zero-extended byte 156.
    const KV_GPIOReturnCode gpio = kAPI_GpioGetValue(0xFFFFFFFFu);
    EXPECT_EQ(static_cast<int>(gpio), -100);
    EXPECT_EQ(gpio, KV_GPIORC_INVALID_PORT_HANDLE);
    EXPECT_EQ(g_got.ints[0], -1);

    // KV_UART3 arrives as 3, and KV_UART_RX_STATUS_MAX, which the fake returns, reads back as -1
    // once converted to int.
    EXPECT_EQ(static_cast<int>(kAPI_UartRxStatus(KV_UART3, -7)), -1);
    EXPECT_EQ(g_got.ints[1], 3);
    EXPECT_EQ(g_got.ints[2], -7);

    // 26000000 needs more than 16 bits, so it checks that the second int arrives whole.
    EXPECT_EQ(static_cast<int>(kAPI_SPIConfigInit(-3, 26000000)), -1);
    EXPECT_EQ(g_got.ints[3], -3);
    EXPECT_EQ(g_got.ints[4], 26000000);

    t_rtc now;
    // The INT16 result -12345 must come back sign-extended, not as 53191.
    EXPECT_EQ(static_cast<int>(kAPI_GetRealTimeClock(&now)), -12345);
    EXPECT_EQ(g_got.pointers[0], &now);
}

UINT8 fake_set_power_key_off_func(UINT8 enable, UINT32 hold_ms) {
    g_got.ints[0] = enable;
    g_got.wide = hold_ms;
    return 0xFE;
}

TEST_F(DeviceCalls, UnsignedOneByteResultAndArgumentsArriveWithoutSign) {
    install(kSetPowerKeyOffFuncSlot, &fake_set_power_key_off_func);
    // The fake returns 0xFE, which read through int must be 254, not -2; the UINT32 0xFFFFFFFF
    // stored in the wide field must stay 0xFFFFFFFF, not become all ones across 64 bits.
    EXPECT_EQ(static_cast<int>(kAPI_SetPowerKeyOffFunc(0xFF, 0xFFFFFFFFu)), 0xFE);
    EXPECT_EQ(g_got.ints[0], 0xFF);
    EXPECT_EQ(g_got.wide, 0xFFFFFFFFull);
}

// --- arguments past the fourth -----------------------------------------------

KV_Uart_Return_Code fake_send_at_cmd(
    int channel, char *cmd, int cmd_len, char *ok, int timeout, char *error, char *response, int response_len) {
    // Ints and pointers go into separate arrays in argument order, so ints[3] holds response_len,
    // the eighth argument.
    const int ints[] = {channel, cmd_len, timeout, response_len};
    std::memcpy(g_got.ints, ints, sizeof ints);
    g_got.pointers[0] = cmd;
    g_got.pointers[1] = ok;
    g_got.pointers[2] = error;
    g_got.pointers[3] = response;
    return KV_UART_RETURN_CODE_ERROR;
}

TEST_F(DeviceCalls, EightArgumentsArriveInOrder) {
    install(kSendATCMDWaitRespSlot, &fake_send_at_cmd);
    char cmd[] = "AT";
    char ok[] = "OK";
    char error[] = "ERROR";
    char response[16];
    // The fifth to eighth arguments (-3000, error, response, 16) come after the fourth; the
    // negative timeout checks that they keep their sign, and the error result reads back as -1.
    EXPECT_EQ(static_cast<int>(kAPI_SendATCMDWaitResp(1, cmd, 2, ok, -3000, error, response, 16)), -1);
    EXPECT_EQ(g_got.ints[0], 1);
    EXPECT_EQ(g_got.ints[1], 2);
    EXPECT_EQ(g_got.ints[2], -3000);
    EXPECT_EQ(g_got.ints[3], 16);
    EXPECT_EQ(g_got.pointers[0], cmd);
    EXPECT_EQ(g_got.pointers[1], ok);
    EXPECT_EQ(g_got.pointers[2], error);
    EXPECT_EQ(g_got.pointers[3], response);
}

PWM_ReturnCode fake_pwm_config(KV_PWM_DEVICE_NUM device, PWM_SWITCH on_off, unsigned char divider,
    unsigned short high_count, unsigned short total_count) {
    // Enumerations and narrow unsigned values are widened to int before they are stored, so a
    // zero-extended 0xFF stays 255 and 0x8001 stays 32769.
    const int ints[] = {device, on_off, divider, high_count, total_count};
    std::memcpy(g_got.ints, ints, sizeof ints);
    return PMW_RC_ILLEGALL_CLK;
}

TEST_F(DeviceCalls, NarrowArgumentsArriveWithoutSignOrTruncation) {
    install(kPWMConfigSlot, &fake_pwm_config);
    EXPECT_EQ(kAPI_PWMConfig(KV_PWM_DEVICE_4, PWM_ON, 0xFF, 0x8001, 0xFFFF), PMW_RC_ILLEGALL_CLK);
    // KV_PWM_DEVICE_4 arrives as 3 and PWM_ON as 1.
    EXPECT_EQ(g_got.ints[0], 3);
    EXPECT_EQ(g_got.ints[1], 1);
    EXPECT_EQ(g_got.ints[2], 0xFF);
    EXPECT_EQ(g_got.ints[3], 0x8001);
    EXPECT_EQ(g_got.ints[4], 0xFFFF);
}

KV_I2C_ReturnCode fake_i2c_read(int channel, UINT8 slave, UINT8 reg, UINT8 *data, UINT16 length) {
    const int ints[] = {channel, slave, reg, length};
    std::memcpy(g_got.ints, ints, sizeof ints);
    g_got.pointers[0] = data;
    return KV_I2C_RC_ILLEGAL_USE_OF_API;
}

TEST_F(DeviceCalls, BusReadArgumentsArriveInOrder) {
    install(kI2CReadSlot, &fake_i2c_read);
    UINT8 data[4];
    // Slave 0xA0 and register 0x81 both have the top bit set, so a sign-extended UINT8 would show;
    // the UINT16 length 0xBEEF is the fifth argument.
    EXPECT_EQ(kAPI_I2CRead(2, 0xA0, 0x81, data, 0xBEEF), KV_I2C_RC_ILLEGAL_USE_OF_API);
    EXPECT_EQ(g_got.ints[0], 2);
    EXPECT_EQ(g_got.ints[1], 0xA0);
    EXPECT_EQ(g_got.ints[2], 0x81);
    EXPECT_EQ(g_got.ints[3], 0xBEEF);
    EXPECT_EQ(g_got.pointers[0], data);
}

// --- a variable argument list ------------------------------------------------

KV_Uart_Return_Code fake_uart_printf(const char *format, ...) {
    g_got.pointers[0] = format;
    va_list args;
    va_start(args, format);
    // va_arg must read the promoted types in the order the call passes them (int, then unsigned
    // long long, then a pointer); a different type or order garbles every later value.
    g_got.ints[0] = va_arg(args, int);
    g_got.wide = va_arg(args, unsigned long long);
    g_got.pointers[1] = va_arg(args, const char *);
    va_end(args);
    return KV_UART_RETURN_CODE_ERROR;
}

TEST_F(DeviceCalls, PrintfPassesItsVariableArguments) {
    install(kUartPrintfSlot, &fake_uart_printf);
    // Static arrays have fixed addresses, which are compared as pointers, not as strings.
    static const char format[] = "%d %llx %s";
    static const char text[] = "end";
    // 0x1122334455667788 has two distinct 32-bit halves, so a 64-bit argument that is split or
    // swapped after the int shows up.
    EXPECT_EQ(static_cast<int>(kAPI_UartPrintf(format, -5, 0x1122334455667788ull, text)), -1);
    EXPECT_EQ(g_got.pointers[0], format);
    EXPECT_EQ(g_got.ints[0], -5);
    EXPECT_EQ(g_got.wide, 0x1122334455667788ull);
    EXPECT_EQ(g_got.pointers[1], text);
}

}  // namespace

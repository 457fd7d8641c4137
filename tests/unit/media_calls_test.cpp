// Calls through bound media, camera, GNSS and formatted-printing entry
// points: a typed fake in the slot sees every argument unchanged, and its
// result comes back unchanged.  These are the calls whose arguments the ARM
// procedure call standard places in unusual ways: variable argument lists
// and va_list, 64-bit and double arguments, arguments beyond the fourth on
// the stack, narrow and signed enumeration results, and a record returned
// by address.
#include <cstdarg>
#include <cstring>

#include "bind_fixture.h"

namespace {

using kavron_test::BoundTable;

// Service table slots, from the catalogue: group first slot + index.
constexpr unsigned kSlotGnssPowerStatusSet = 160;
// These numbers agree with the slots listed for the same entry points in media_bind_test.cpp.
constexpr unsigned kSlotGnssBaudRateGet = 167;
constexpr unsigned kSlotGnssInfoGet = 175;
constexpr unsigned kSlotSnprintf = 545;
constexpr unsigned kSlotSprintf = 546;
constexpr unsigned kSlotVsnprintf = 547;
constexpr unsigned kSlotSscanf = 548;
constexpr unsigned kSlotLcdWriteData = 597;
constexpr unsigned kSlotLcdWrite = 603;
constexpr unsigned kSlotLcdWriteU16Data = 604;
constexpr unsigned kSlotYuvToRgbZoomOut = 690;
constexpr unsigned kSlotCamGetGlobalConfig = 697;
constexpr unsigned kSlotRegisterXipTaskCb = 717;
constexpr unsigned kSlotRsaDecrypt = 723;

// ---------------------------------------------------------------------------
// Formatted printing and scanning
// ---------------------------------------------------------------------------

// What a printing fake received.  The variable part is always an int, a
// long long, a double and a string, in that order.
struct Printed {
    char *buffer;
    // size is a long so one field can hold the int size of snprintf, the UINT32 size of vsnprintf,
    // and the -1 that fake_sprintf stores for a call without a size.
    long size;
    const char *format;
    int i;
    long long ll;
    double d;
    const char *s;
};
// All three printing fakes share this record. Each fake overwrites the whole record before
// reading, so nothing from an earlier test survives into the next check.
Printed g_printed;

// Reads the values in the order the callers pass them. Under the ARM procedure call standard a
// long long or double needs an aligned register pair or stack slot, which can force a skipped word
// after the lone int. A bridge that lost that alignment would read the 64-bit values from the
// wrong words.
void take_variable_part(va_list ap) {
    g_printed.i = va_arg(ap, int);
    g_printed.ll = va_arg(ap, long long);
    g_printed.d = va_arg(ap, double);
    g_printed.s = va_arg(ap, const char *);
}

int fake_snprintf(char *buffer, int size, const char *format, ...) {
    g_printed = {buffer, size, format, 0, 0, 0.0, nullptr};
    va_list ap;
    va_start(ap, format);
    take_variable_part(ap);
    va_end(ap);
    // Each fake returns a different number, 41, 42 or 43, so a result reached through the wrong
    // slot shows.
    return 41;
}

int fake_sprintf(char *buffer, const char *format, ...) {
    // -1 records that sprintf has no size parameter.
    g_printed = {buffer, -1, format, 0, 0, 0.0, nullptr};
    va_list ap;
    va_start(ap, format);
    take_variable_part(ap);
    va_end(ap);
    return 42;
}

// Takes the caller's va_list instead of starting one, so it calls neither va_start nor va_end;
// print_through_vsnprintf owns both.
int fake_vsnprintf(char *buffer, UINT32 size, const char *format, va_list ap) {
    // size is converted to long here, and the test's expectation applies the same conversion, so
    // the comparison holds whatever width long has.
    g_printed = {buffer, static_cast<long>(size), format, 0, 0, 0.0, nullptr};
    take_variable_part(ap);
    return 43;
}

// The application's side of kAPI_Vsnprintf: a variadic function of its own
// that hands its va_list on.
int print_through_vsnprintf(char *buffer, UINT32 size, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    // kAPI_Vsnprintf receives the va_list object, not the variable arguments themselves; the fake
    // reads the four values out of it. After that, only va_end remains to be done with ap.
    const int result = kAPI_Vsnprintf(buffer, size, format, ap);
    va_end(ap);
    return result;
}

// Values whose halves, signs and fractions all differ, so that a shifted,
// truncated or misaligned argument shows.
constexpr int kInt = -123456789;
// Its two 32-bit halves differ, so swapped or dropped halves show.
constexpr long long kLongLong = 0x0123456789abcdefLL;
// The fraction 0.0625 is exact in binary, so EXPECT_EQ can compare this double exactly.
constexpr double kDouble = -1234.0625;
// kText is an array, so it decays to a const char pointer when passed, and the fakes read it back
// with va_arg(ap, const char *).
const char kText[] = "tail";
// The fakes never parse this format. It only names the arguments in the order they are passed, and
// the tests check its address.
const char kFormat[] = "%d %lld %f %s";

void expect_variable_part() {
    EXPECT_EQ(g_printed.i, kInt);
    EXPECT_EQ(g_printed.ll, kLongLong);
    EXPECT_EQ(g_printed.d, kDouble);
    // EXPECT_EQ on two pointers compares addresses, so this proves the very pointer arrived, not
    // just equal text.
    EXPECT_EQ(g_printed.s, kText);
}

TEST_F(BoundTable, SnprintfPassesItsVariableArgumentsUnchanged) {
    // Each test stores its typed fake in the fixture's table_ slot first and calls bind()
    // afterwards, so the bound entry point reaches the fake.
    table_[kSlotSnprintf] = reinterpret_cast<void *>(&fake_snprintf);
    bind();
    char buffer[8];
    // buffer is never written; only its address and the size 8 travel to the fake.
    EXPECT_EQ(kAPI_Snprintf(buffer, 8, kFormat, kInt, kLongLong, kDouble, kText), 41);
    EXPECT_EQ(g_printed.buffer, buffer);
    EXPECT_EQ(g_printed.size, 8);
    EXPECT_EQ(g_printed.format, kFormat);
    expect_variable_part();
}

TEST_F(BoundTable, SprintfPassesItsVariableArgumentsUnchanged) {
    table_[kSlotSprintf] = reinterpret_cast<void *>(&fake_sprintf);
    bind();
    char buffer[8];
    EXPECT_EQ(kAPI_Sprintf(buffer, kFormat, kInt, kLongLong, kDouble, kText), 42);
    EXPECT_EQ(g_printed.buffer, buffer);
    EXPECT_EQ(g_printed.format, kFormat);
    expect_variable_part();
}

TEST_F(BoundTable, VsnprintfPassesTheCallersVaListThrough) {
    table_[kSlotVsnprintf] = reinterpret_cast<void *>(&fake_vsnprintf);
    bind();
    char buffer[8];
    // 0xfffffff0 sets the top bit of the UINT32 size, so sign extension or truncation on the way
    // through would change it.
    EXPECT_EQ(print_through_vsnprintf(buffer, 0xfffffff0u, kFormat, kInt, kLongLong, kDouble, kText), 43);
    EXPECT_EQ(g_printed.buffer, buffer);
    EXPECT_EQ(g_printed.size, static_cast<long>(static_cast<UINT32>(0xfffffff0u)));
    EXPECT_EQ(g_printed.format, kFormat);
    expect_variable_part();
}

// The scanning fake stores through the pointers it is given.
const char *g_scanned_input;
const char *g_scanned_format;

// Ignores the input's text and writes the three fixed values through the pointers, in the order
// the format names them. The copy into the third pointer is sizeof kText bytes, terminator
// included.
int fake_sscanf(char *input, const char *format, ...) {
    g_scanned_input = input;
    g_scanned_format = format;
    va_list ap;
    va_start(ap, format);
    *va_arg(ap, int *) = kInt;
    *va_arg(ap, long long *) = kLongLong;
    std::memcpy(va_arg(ap, char *), kText, sizeof kText);
    va_end(ap);
    return 3;
}

TEST_F(BoundTable, SscanfPassesTheTargetPointersUnchanged) {
    table_[kSlotSscanf] = reinterpret_cast<void *>(&fake_sscanf);
    bind();
    // The fake never reads this text; it only has to be a writable array, since the entry point
    // takes a plain char pointer.
    char input[] = "-123456789 81985529216486895 tail";
    int i = 0;
    long long ll = 0;
    // Sized for kText and its terminator, which is exactly what the fake copies.
    char word[sizeof kText] = {};
    EXPECT_EQ(kAPI_sscanf(input, "%d %lld %4s", &i, &ll, word), 3);
    EXPECT_EQ(g_scanned_input, input);
    // STREQ rather than EQ, because two equal string literals are not guaranteed to share one
    // address.
    EXPECT_STREQ(g_scanned_format, "%d %lld %4s");
    EXPECT_EQ(i, kInt);
    EXPECT_EQ(ll, kLongLong);
    EXPECT_STREQ(word, kText);
}

// ---------------------------------------------------------------------------
// Camera
// ---------------------------------------------------------------------------

kv_cam_global_config_t g_config;

// Returns the address of a global, so the record outlives the call and the test can check it gets
// back that same object.
kv_cam_global_config_t *fake_get_global_config(void) { return &g_config; }

TEST_F(BoundTable, CamGetGlobalConfigReturnsTheSixByteRecord) {
    // Four of these bytes are above 0x7f, so a field read back as signed would not equal its value
    // below. Every byte also differs from the others, so a field order that does not match the
    // byte order shows.
    const unsigned char bytes[6] = {0xb1, 0xe2, 0x03, 0x84, 0x7f, 0xf6};
    static_assert(sizeof g_config == sizeof bytes, "the capture settings are 6 bytes");
    std::memcpy(&g_config, bytes, sizeof bytes);
    table_[kSlotCamGetGlobalConfig] = reinterpret_cast<void *>(&fake_get_global_config);
    bind();

    kv_cam_global_config_t *config = kAPI_CamGetGlobalConfig();
    // ASSERT stops the test before the dereferences below if another pointer came back.
    ASSERT_EQ(config, &g_config);
    EXPECT_EQ(config->cam_bri, 0xb1);
    EXPECT_EQ(config->cam_effect, 0xe2);
    EXPECT_EQ(config->cam_contrast, 0x03);
    EXPECT_EQ(config->cam_exposure, 0x84);
    EXPECT_EQ(config->cam_mirror, 0x7f);
    EXPECT_EQ(config->cam_image_size, 0xf6);
}

struct Zoomed {
    unsigned short *src;
    unsigned int src_width;
    unsigned int src_height;
    char *dst;
    unsigned int dst_width;
    unsigned int dst_height;
};
Zoomed g_zoomed;

// Six parameters: the first four arrive in registers, and dst_width and dst_height arrive on the
// stack.
int fake_yuv_to_rgb(unsigned short *src, unsigned int src_width, unsigned int src_height, char *dst,
    unsigned int dst_width, unsigned int dst_height) {
    g_zoomed = {src, src_width, src_height, dst, dst_width, dst_height};
    return -17;
}

TEST_F(BoundTable, YuvToRgbZoomOutPassesSixArguments) {
    table_[kSlotYuvToRgbZoomOut] = reinterpret_cast<void *>(&fake_yuv_to_rgb);
    bind();
    unsigned short src[4];
    char dst[4];
    // Top-bit-set and all-distinct values make a sign-extended, truncated or swapped stack word
    // show.
    EXPECT_EQ(kAPI_YUVtoRGBZoomOut(src, 640u, 0x80000001u, dst, 0xfffffffeu, 0x12345678u), -17);
    EXPECT_EQ(g_zoomed.src, src);
    EXPECT_EQ(g_zoomed.src_width, 640u);
    EXPECT_EQ(g_zoomed.src_height, 0x80000001u);
    EXPECT_EQ(g_zoomed.dst, dst);
    EXPECT_EQ(g_zoomed.dst_width, 0xfffffffeu);
    EXPECT_EQ(g_zoomed.dst_height, 0x12345678u);
}

// ---------------------------------------------------------------------------
// LCD
// ---------------------------------------------------------------------------

struct Drawn {
    unsigned char *data;
    unsigned short x, y, width, height;
};
Drawn g_drawn;

// Five parameters: data and three shorts go in registers and height goes on the stack, with each
// short carried as a full word.
INT8 fake_lcd_write(
    unsigned char *data, unsigned short x, unsigned short y, unsigned short width, unsigned short height) {
    g_drawn = {data, x, y, width, height};
    return static_cast<INT8>(0x7e);
}

TEST_F(BoundTable, LcdWritePassesFourShortsAfterTheData) {
    table_[kSlotLcdWrite] = reinterpret_cast<void *>(&fake_lcd_write);
    bind();
    unsigned char pixels[2];
    // The four shorts are all distinct, and together they cover the largest value, the top-bit
    // value and the largest value below it, so each position is told apart.
    EXPECT_EQ(kAPI_LcdWrite(pixels, 0xffff, 0x8000, 1, 0x7fff), static_cast<INT8>(0x7e));
    EXPECT_EQ(g_drawn.data, pixels);
    EXPECT_EQ(g_drawn.x, 0xffff);
    EXPECT_EQ(g_drawn.y, 0x8000);
    EXPECT_EQ(g_drawn.width, 1);
    EXPECT_EQ(g_drawn.height, 0x7fff);
}

// The two data writes share one pointer type but keep their own slots.
const char *g_lcd_writer;
unsigned char *g_lcd_data;
unsigned int g_lcd_length;

INT8 fake_write_data(unsigned char *data, unsigned int length) {
    g_lcd_writer = "data";
    g_lcd_data = data;
    g_lcd_length = length;
    return 1;
}

INT8 fake_write_u16_data(unsigned char *data, unsigned int length) {
    g_lcd_writer = "u16";
    g_lcd_data = data;
    g_lcd_length = length;
    return 2;
}

TEST_F(BoundTable, LcdWriteDataAndWriteU16DataReachTheirOwnSlots) {
    table_[kSlotLcdWriteData] = reinterpret_cast<void *>(&fake_write_data);
    table_[kSlotLcdWriteU16Data] = reinterpret_cast<void *>(&fake_write_u16_data);
    bind();
    unsigned char buffer[4];

    // 0x10000 needs more than 16 bits, so a length narrowed to a short on the way would arrive as
    // 0.
    EXPECT_EQ(kAPI_LcdWriteU16Data(buffer, 0x10000u), 2);
    EXPECT_STREQ(g_lcd_writer, "u16");
    EXPECT_EQ(g_lcd_data, buffer);
    EXPECT_EQ(g_lcd_length, 0x10000u);

    // The second call moves the pointer one byte and changes the length, so values left over from
    // the first call cannot pass.
    EXPECT_EQ(kAPI_LcdWriteData(buffer + 1, 3u), 1);
    EXPECT_STREQ(g_lcd_writer, "data");
    EXPECT_EQ(g_lcd_data, buffer + 1);
    EXPECT_EQ(g_lcd_length, 3u);
}

// ---------------------------------------------------------------------------
// GNSS
// ---------------------------------------------------------------------------

KV_Gnss_Power_Status g_power;

KV_Gnss_Return_Code fake_power_set(KV_Gnss_Power_Status status) {
    g_power = status;
    // The test below requires this enumerator to read back as -1.
    return KV_GNSS_RETURN_CODE_ERROR;
}

// 230400 does not fit in 16 bits, so a result narrowed on the way would fail the check below.
KV_Gnss_Baud_Rate fake_baud_get(void) { return KV_GNSS_BAUD_RATE_230400; }

TEST_F(BoundTable, GnssResultsKeepTheirSignAndWidth) {
    table_[kSlotGnssPowerStatusSet] = reinterpret_cast<void *>(&fake_power_set);
    table_[kSlotGnssBaudRateGet] = reinterpret_cast<void *>(&fake_baud_get);
    bind();

    const KV_Gnss_Return_Code rc = kAPI_GnssPowerStatusSet(KV_GNSS_POWER_ON);
    EXPECT_EQ(g_power, KV_GNSS_POWER_ON);
    EXPECT_EQ(rc, KV_GNSS_RETURN_CODE_ERROR);
    // Shows the enumeration result keeps its sign: it must read back as -1, not as a narrow
    // unsigned value.
    EXPECT_EQ(static_cast<int>(rc), -1);

    EXPECT_EQ(static_cast<long>(kAPI_GnssBaudRateGet()), 230400L);
}

// Counts calls, since both names must land in this one fake.
unsigned g_info_calls;
UINT8 g_info_type;

KV_Gnss_Return_Code fake_info_get(UINT8 type) {
    ++g_info_calls;
    g_info_type = type;
    return KV_GNSS_CODE_READ_SOCKET_ERROR;
}

TEST_F(BoundTable, BothNamesOfTheGnssInfoSlotCallTheSameFunction) {
    // Globals keep their values between tests, so the count starts from zero here.
    g_info_calls = 0;
    table_[kSlotGnssInfoGet] = reinterpret_cast<void *>(&fake_info_get);
    bind();
    // 0xa5 has the top bit set and 0x5a has it clear, and the two differ, so the second call's
    // value visibly replaces the first.
    EXPECT_EQ(kAPI_GNSSInfoGet(0xa5), KV_GNSS_CODE_READ_SOCKET_ERROR);
    EXPECT_EQ(g_info_type, 0xa5);
    EXPECT_EQ(kAPI_GnssInfoGet(0x5a), KV_GNSS_CODE_READ_SOCKET_ERROR);
    EXPECT_EQ(g_info_type, 0x5a);
    EXPECT_EQ(g_info_calls, 2u);
}

// ---------------------------------------------------------------------------
// temp5: callbacks and stack arguments
// ---------------------------------------------------------------------------

char g_trace[8];
// Each test resets g_trace_len and then writes only the first two characters.
unsigned g_trace_len;

void trace_before(void) { g_trace[g_trace_len++] = 'b'; }
void trace_after(void) { g_trace[g_trace_len++] = 'a'; }

UINT8 g_xip_task;

// Calls the callbacks in parameter order. The trace 'b', 'a' then shows each pointer arrived in
// its own position, since swapped pointers would give 'a', 'b'.
int fake_register_xip(UINT8 task, void (*before)(void), void (*after)(void)) {
    g_xip_task = task;
    before();
    after();
    return 9;
}

TEST_F(BoundTable, RegisterXipTaskCbHandsOverBothCallbacks) {
    // Globals persist between tests, so the trace starts empty here.
    g_trace_len = 0;
    table_[kSlotRegisterXipTaskCb] = reinterpret_cast<void *>(&fake_register_xip);
    bind();
    EXPECT_EQ(kAPI_RegisterXipTaskCb(0xc3, &trace_before, &trace_after), 9);
    EXPECT_EQ(g_xip_task, 0xc3);
    ASSERT_EQ(g_trace_len, 2u);
    EXPECT_EQ(g_trace[0], 'b');
    EXPECT_EQ(g_trace[1], 'a');
}

struct Decrypted {
    char *output;
    int length;
    const char *input;
    int *output_length;
    const char *key;
};
Decrypted g_decrypted;

// key is the fifth parameter and so arrives on the stack. The fake also writes 256 through
// output_length, which shows that pointer reaches the caller's variable.
int fake_rsa_decrypt(char *output, int length, const char *input, int *output_length, const char *key) {
    g_decrypted = {output, length, input, output_length, key};
    *output_length = 256;
    return -2;
}

TEST_F(BoundTable, RsaDecryptPassesItsFifthArgumentOnTheStack) {
    table_[kSlotRsaDecrypt] = reinterpret_cast<void *>(&fake_rsa_decrypt);
    bind();
    char output[4];
    const char input[] = "cipher";
    const char key[] = "key";
    int output_length = 0;
    // -300 is negative, so a length read as unsigned or truncated would not compare equal.
    EXPECT_EQ(kAPI_RsaDecrypt(output, -300, input, &output_length, key), -2);
    EXPECT_EQ(g_decrypted.output, output);
    EXPECT_EQ(g_decrypted.length, -300);
    EXPECT_EQ(g_decrypted.input, input);
    EXPECT_EQ(g_decrypted.output_length, &output_length);
    EXPECT_EQ(g_decrypted.key, key);
    EXPECT_EQ(output_length, 256);
}

}  // namespace

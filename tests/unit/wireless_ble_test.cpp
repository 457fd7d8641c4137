// BLE functions: each calls its own slot of the ble or ble2 group, reading
// the table at the moment of the call, with its arguments and result passed
// through unchanged.
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include "bind_fixture.h"
#include "wireless_fakes.h"

namespace {

using kavron_test::BoundTable;
using kavron_test::Capture;
using kavron_test::slot_value;

// ---------------------------------------------------------------------------
// Which slot a call reaches.  Every slot of the ble group (625 to 644) and of
// the ble2 group (705 to 714) gets a fake of the function's own type that
// remembers its slot number, so a call that lands one slot off is named.
// ---------------------------------------------------------------------------

constexpr unsigned kBleFirst = 625, kBleCount = 20;
// ble2 holds the remaining BLE functions in ten slots from 705, after the ble group's twenty slots
// from 625.
constexpr unsigned kBle2First = 705, kBle2Count = 10;

// Maps an index from 0 to 29 onto both groups in turn: 19 gives 644, 20 gives 705 and 29 gives
// 714.
constexpr unsigned ble_slot(std::size_t i) {
    return i < kBleCount ? kBleFirst + static_cast<unsigned>(i) : kBle2First + static_cast<unsigned>(i - kBleCount);
}

// The result a slot's fake returns: distinct per slot, negative so that a
// sign lost on the way shows.
constexpr int result_of_slot(unsigned slot) { return -100000 - static_cast<int>(slot); }

// Shared by every SlotFake instantiation: the number of fake calls since the test last cleared it,
// and the slot the latest call served.
int g_calls;
unsigned g_slot;

template <typename F>
struct SlotFake;

// Specialised on the function type so each fake has exactly the signature of the case. call has
// one instantiation per slot, with its slot fixed as a template argument.
template <typename R, typename... A>
struct SlotFake<R(A...)> {
    template <unsigned Slot>
    static R call(A...) {
        ++g_calls;
        g_slot = Slot;
        // Void fakes return nothing. The others return their slot's value; for example, slot 637
        // gives -100637.
        if constexpr (!std::is_void<R>::value) return result_of_slot(Slot);
    }

    // A fold over the index pack writes all thirty slots, each with the call instantiation for
    // that slot's own number.
    template <std::size_t... I>
    static void fill(void **table, std::index_sequence<I...>) {
        ((table[ble_slot(I)] = reinterpret_cast<void *>(&call<ble_slot(I)>)), ...);
    }

    static void fill(void **table) { fill(table, std::make_index_sequence<kBleCount + kBle2Count>()); }
};

// Calls Fn with value-initialised arguments; the result, or 0 for void.
template <typename F>
struct Caller;

// Arguments are value-initialised, so integers are zero and pointers null; the fakes never read
// them. Results widen to long long, so a single function pointer type serves every case.
template <typename R, typename... A>
struct Caller<R(A...)> {
    template <R (*Fn)(A...)>
    static long long invoke() {
        if constexpr (std::is_void<R>::value) {
            Fn(A()...);
            return 0;
        } else {
            return Fn(A()...);
        }
    }
};

// returns is false for void functions, whose invoke gives 0 and so has no result worth comparing.
struct BleCase {
    const char *name;
    unsigned slot;
    bool returns;
    void (*fill)(void **);
    long long (*invoke)();
};

// The fakes and the caller of a case, once the function is known to be
// declared with the types written on the case.
template <typename Declared, typename Expected>
struct Checked : SlotFake<Expected>, Caller<Expected> {
    // The build fails if the function's decltype differs from the result and parameters written on
    // its case, before any slot is checked.
    static_assert(std::is_same<Declared, Expected>::value, "a BLE function is declared with other types");
};

// Putting result and params side by side forms the function type; for example, int and (kMsgQRef,
// int) give int(kMsgQRef, int).
#define KV_BLE_CASE(function, slot, result, params)                                                               \
    {                                                                                                             \
#function, (slot), !std::is_void < result> ::value, &Checked < decltype(function), result params> ::fill, \
            &Checked < decltype(function), result params> ::template invoke < &function>                          \
    }

// There are 25 cases: all twenty ble slots and the first five of ble2. fill still writes slots 710
// to 714, so a call that strays there reports its slot.
const BleCase kBleCases[] = {
    KV_BLE_CASE(kAPI_BleOpen, 625, int, (kMsgQRef, int)),
    KV_BLE_CASE(kAPI_BleClose, 626, void, (void)),
    KV_BLE_CASE(kAPI_BleRegisterEventHandle, 627, void, (KV_BLE_EVENT_HANDLE_T)),
    KV_BLE_CASE(kAPI_BleCreateRandomAddress, 628, void, (KV_BLE_ADDR_T *)),
    KV_BLE_CASE(kAPI_BleSetAddress, 629, int, (KV_BLE_ADDR_T *)),
    KV_BLE_CASE(kAPI_BleCreateAdvData, 630, int, (int, void *, int, const void *, int)),
    KV_BLE_CASE(kAPI_BleSetAdvData, 631, int, (const void *, int)),
    KV_BLE_CASE(kAPI_BleSetAdvParam, 632, int, (KV_BLE_ADV_PARAM_T *)),
    KV_BLE_CASE(kAPI_BleRegisterService, 633, int, (KV_BLE_SERVICE_T *, int)),
    KV_BLE_CASE(kAPI_BleUnregisterService, 634, int, (void)),
    KV_BLE_CASE(kAPI_BleEnableAdv, 635, int, (void)),
    KV_BLE_CASE(kAPI_BleDisableAdv, 636, int, (void)),
    KV_BLE_CASE(kAPI_BleScan, 637, int, (unsigned char, unsigned short, unsigned short, unsigned char)),
    KV_BLE_CASE(kAPI_BleScanStop, 638, int, (void)),
    KV_BLE_CASE(kAPI_BleConnect, 639, int, (KV_BLE_ADDR_T *, int)),
    KV_BLE_CASE(kAPI_BleDisconnect, 640, int, (void)),
    KV_BLE_CASE(kAPI_BleIndicate, 641, int, (unsigned short, const void *, int)),
    KV_BLE_CASE(kAPI_BleNotify, 642, int, (unsigned short, const void *, int)),
    KV_BLE_CASE(kAPI_BleMtuRequest, 643, int, (unsigned short)),
    KV_BLE_CASE(kAPI_BleFindInformationRequest, 644, int, (unsigned short, unsigned short)),
    KV_BLE_CASE(kAPI_BleReadByGroupTypeRequest, 705, int, (unsigned short, unsigned short, KV_UUID_T *)),
    KV_BLE_CASE(kAPI_BleReadByTypeRequest, 706, int, (unsigned short, unsigned short, KV_UUID_T *)),
    KV_BLE_CASE(kAPI_BleReadRequest, 707, int, (unsigned short)),
    KV_BLE_CASE(kAPI_BleWriteRequest, 708, int, (unsigned short, const void *, unsigned short)),
    KV_BLE_CASE(kAPI_BleWriteCommand, 709, int, (unsigned short, const void *, unsigned short)),
};

TEST_F(BoundTable, EveryBleFunctionCallsExactlyItsSlotAndReturnsItsResult) {
    for (const BleCase &c : kBleCases) {
        SCOPED_TRACE(c.name);
        // Each case refills every BLE slot with fakes of its own function type and rebinds. A call
        // landing on any slot in either group therefore runs a fake with a matching signature.
        c.fill(table_);
        bind();
        // The counters are shared across cases, so they are cleared before each call.
        g_calls = 0;
        g_slot = 0;
        const long long result = c.invoke();
        // The call must run exactly once, on exactly the case's slot.
        EXPECT_EQ(g_calls, 1);
        EXPECT_EQ(g_slot, c.slot);
        if (c.returns) {
            EXPECT_EQ(result, result_of_slot(c.slot));
        }
    }
}

// ---------------------------------------------------------------------------
// Arguments, on the module's calling convention: narrow values, a fifth
// argument on the stack, pointers.
// ---------------------------------------------------------------------------

using ScanFake = Capture<int(unsigned char, unsigned short, unsigned short, unsigned char)>;

// The field types match the kAPI_BleScan parameters, so the tuple built from them compares element
// by element with the captured one.
struct ScanCase {
    unsigned char type;
    unsigned short interval;
    unsigned short window;
    unsigned char own_address_type;
    int result;
};

// Values run from zero to the top of each type, with the top bit set in 0xFF, 0xFFFF, 0x8000 and
// 0x80. The results cover 0, -1 and 0x7FFFFFFF.
TEST_F(BoundTable, BleScanPassesItsFourValuesAndResult) {
    const ScanCase cases[] = {
        {1, 0x30, 0x20, 0, 0},
        {0xFF, 0xFFFF, 0x8000, 0x80, -1},
        {0, 0, 0xFFFF, 3, 0x7FFFFFFF},
    };
    // The fake is installed once and reset before each case, so the one-call check holds case by
    // case.
    table_[637] = ScanFake::slot();
    bind();
    for (const ScanCase &c : cases) {
        ScanFake::reset();
        ScanFake::result = c.result;
        EXPECT_EQ(kAPI_BleScan(c.type, c.interval, c.window, c.own_address_type), c.result);
        EXPECT_EQ(ScanFake::calls, 1);
        EXPECT_EQ(ScanFake::args, std::make_tuple(c.type, c.interval, c.window, c.own_address_type));
    }
}

// Five arguments: the fifth, 0x7FFFFFF1, goes past the register arguments on the module's
// convention, and the first is negative.
TEST_F(BoundTable, BleCreateAdvDataPassesAllFiveArguments) {
    using Fake = Capture<int(int, void *, int, const void *, int)>;
    Fake::reset();
    Fake::result = 27;
    table_[630] = Fake::slot();
    bind();
    unsigned char adv[31];
    const unsigned char name[] = "kavron";
    EXPECT_EQ(kAPI_BleCreateAdvData(-9, adv, 31, name, 0x7FFFFFF1), 27);
    EXPECT_EQ(Fake::calls, 1);
    EXPECT_EQ(
        Fake::args, std::make_tuple(-9, static_cast<void *>(adv), 31, static_cast<const void *>(name), 0x7FFFFFF1));
}

// A handler whose address must come back out of the capture unchanged.
int on_event(KV_BLE_EVENT_MSG_T *) { return 0; }

// Six different functions, each with its own capture type on its own slot, are all bound at once.
TEST_F(BoundTable, BlePointersArriveAsTheSameAddresses) {
    using Handle = Capture<void(KV_BLE_EVENT_HANDLE_T)>;
    using Address = Capture<int(KV_BLE_ADDR_T *)>;
    using Service = Capture<int(KV_BLE_SERVICE_T *, int)>;
    using Param = Capture<int(KV_BLE_ADV_PARAM_T *)>;
    using ReadByType = Capture<int(unsigned short, unsigned short, KV_UUID_T *)>;
    using Write = Capture<int(unsigned short, const void *, unsigned short)>;
    Handle::reset();
    Address::reset();
    Service::reset();
    Param::reset();
    ReadByType::reset();
    Write::reset();
    table_[627] = Handle::slot();
    table_[629] = Address::slot();
    table_[633] = Service::slot();
    table_[632] = Param::slot();
    table_[706] = ReadByType::slot();
    table_[709] = Write::slot();
    bind();

    KV_BLE_ADDR_T address = {{1, 2, 3, 4, 5, 6}};
    KV_BLE_SERVICE_T services[3] = {};
    KV_BLE_ADV_PARAM_T param = {};
    KV_UUID_T uuid = {2};
    const char payload[] = "data";

    kAPI_BleRegisterEventHandle(&on_event);
    kAPI_BleSetAddress(&address);
    kAPI_BleRegisterService(services, 3);
    kAPI_BleSetAdvParam(&param);
    kAPI_BleReadByTypeRequest(0x0001, 0xFFFF, &uuid);
    kAPI_BleWriteCommand(0xABCD, payload, 0xFFFE);

    EXPECT_EQ(Handle::args, std::make_tuple(&on_event));
    EXPECT_EQ(Address::args, std::make_tuple(&address));
    // The array decays, so the service capture sees the address of its first element.
    EXPECT_EQ(Service::args, std::make_tuple(&services[0], 3));
    EXPECT_EQ(Param::args, std::make_tuple(&param));
    EXPECT_EQ(
        ReadByType::args, std::make_tuple(static_cast<unsigned short>(1), static_cast<unsigned short>(0xFFFF), &uuid));
    EXPECT_EQ(Write::args, std::make_tuple(static_cast<unsigned short>(0xABCD), static_cast<const void *>(payload),
                               static_cast<unsigned short>(0xFFFE)));
    // Six calls in all across the six captures.
    EXPECT_EQ(Handle::calls + Address::calls + Service::calls + Param::calls + ReadByType::calls + Write::calls, 6);
}

// ---------------------------------------------------------------------------
// The table as it is now: BLE calls follow changes made after binding, Wi-Fi
// calls keep what they were bound with.
// ---------------------------------------------------------------------------

TEST_F(BoundTable, BleFollowsSlotsChangedAfterBindingWhileWifiKeepsItsCopy) {
    using ScanBefore = Capture<int(unsigned char, unsigned short, unsigned short, unsigned char), 1>;
    using ScanAfter = Capture<int(unsigned char, unsigned short, unsigned short, unsigned char), 2>;
    using WriteBefore = Capture<int(unsigned short, const void *, unsigned short), 1>;
    using WriteAfter = Capture<int(unsigned short, const void *, unsigned short), 2>;
    using WifiBefore = Capture<void(void), 1>;
    using WifiAfter = Capture<void(void), 2>;
    // The trailing 1, 2 or 3 makes each capture a separate type with its own counters, even where
    // the signatures match.
    ScanBefore::reset();
    ScanAfter::reset();
    WriteBefore::reset();
    WriteAfter::reset();
    WifiBefore::reset();
    WifiAfter::reset();
    ScanBefore::result = 1;
    ScanAfter::result = 2;
    // WriteBefore keeps its default result, since it must never be called.
    WriteAfter::result = 5;

    // A Wi-Fi call that strays to another slot of its group is counted, not
    // a jump to a value that is no function.
    using Stray = Capture<void(void), 3>;
    Stray::reset();
    // Slots 130 to 144 are the wifi group.
    for (unsigned s = 130; s < 145; ++s) table_[s] = Stray::slot();

    table_[637] = ScanBefore::slot();
    table_[709] = WriteBefore::slot();
    // Slot 131 is the one kAPI_WifiScanStart is expected to reach.
    table_[131] = WifiBefore::slot();
    bind();
    EXPECT_EQ(kAPI_BleScan(1, 0x30, 0x20, 0), 1);

    // The table changes with no new bind. BLE calls must now reach the After fakes, and the Wi-Fi
    // call must not.
    table_[637] = ScanAfter::slot();
    table_[709] = WriteAfter::slot();
    table_[131] = WifiAfter::slot();

    EXPECT_EQ(kAPI_BleScan(1, 0x30, 0x20, 0), 2);
    EXPECT_EQ(ScanBefore::calls, 1);
    EXPECT_EQ(ScanAfter::calls, 1);
    EXPECT_EQ(ScanAfter::args, std::make_tuple(static_cast<unsigned char>(1), static_cast<unsigned short>(0x30),
                                   static_cast<unsigned short>(0x20), static_cast<unsigned char>(0)));

    // The first write call comes after the change, so WriteBefore stays at zero.
    EXPECT_EQ(kAPI_BleWriteCommand(7, nullptr, 0), 5);
    EXPECT_EQ(WriteBefore::calls, 0);
    EXPECT_EQ(WriteAfter::calls, 1);

    kAPI_WifiScanStart();
    EXPECT_EQ(WifiBefore::calls, 1);
    EXPECT_EQ(WifiAfter::calls, 0);
    // No other wifi slot ran.
    EXPECT_EQ(Stray::calls, 0);
}

TEST_F(BoundTable, BleFollowsANewBinding) {
    using First = Capture<int(void), 1>;
    using Second = Capture<int(void), 2>;
    First::reset();
    Second::reset();
    First::result = 10;
    Second::result = 20;
    table_[640] = First::slot();
    bind();
    EXPECT_EQ(kAPI_BleDisconnect(), 10);

    void *other[kavron_test::kSlots];
    // A second full table: every slot takes slot_value with a second argument of 2 before slot 640
    // is replaced.
    for (unsigned s = 0; s < kavron_test::kSlots; ++s) other[s] = slot_value(s, 2);
    keep_heap(other);
    other[640] = Second::slot();
    // Binding to this local array changes where BLE calls read. The array stays in scope until the
    // test ends.
    get_kAPI(other);
    EXPECT_EQ(kAPI_BleDisconnect(), 20);
    // Each fake ran once: the first through the first binding, the second through the new one.
    EXPECT_EQ(First::calls, 1);
    EXPECT_EQ(Second::calls, 1);
}

}  // namespace

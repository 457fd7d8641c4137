// Wi-Fi functions: they call what the wifi group held at binding time, with
// their argument unchanged, and do nothing where the slot was empty.
#include <tuple>
#include <type_traits>

#include "bind_fixture.h"
#include "wireless_fakes.h"

namespace {

using kavron_test::BoundTable;
using kavron_test::Capture;

using Handler = void (*)(const KV_WIFI_EVENT_T *);

// Each function must have exactly the type its fake is declared with, so a changed signature stops
// the build instead of calling a fake through a mismatched pointer.
static_assert(std::is_same<decltype(kAPI_WifiSetHandler), void(Handler)>::value, "kAPI_WifiSetHandler");
static_assert(std::is_same<decltype(kAPI_WifiScanStart), void(void)>::value, "kAPI_WifiScanStart");
static_assert(std::is_same<decltype(kAPI_WifiScanStop), void(void)>::value, "kAPI_WifiScanStop");
static_assert(
    std::is_same<decltype(kAPI_WifiSetScanParam), void(const KV_WIFI_SCANPARAM_T *)>::value, "kAPI_WifiSetScanParam");

// One fake per slot of the group, each of the type its slot is called with.
using SetHandler = Capture<void(Handler)>;
using ScanStart = Capture<void(void), 131>;
using ScanStop = Capture<void(void), 132>;
using SetScanParam = Capture<void(const KV_WIFI_SCANPARAM_T *)>;
// Indexes 4 to 14 are never called.
using Unnamed = Capture<void(void), 134>;

// Indexes into table_: the wifi group takes 130 to 144, and kWifiEnd is one past its last slot.
constexpr unsigned kSetHandlerSlot = 130, kScanStartSlot = 131, kScanStopSlot = 132, kSetScanParamSlot = 133;
constexpr unsigned kWifiEnd = 145;

// Only the address is passed on and compared; the body never runs.
void on_wifi_event(const KV_WIFI_EVENT_T *) {}

class WifiTable : public BoundTable {
protected:
    // Capture keeps its counts and arguments in static members, so each test resets them here or
    // the previous test's calls would be counted.
    void SetUp() override {
        BoundTable::SetUp();
        SetHandler::reset();
        ScanStart::reset();
        ScanStop::reset();
        SetScanParam::reset();
        Unnamed::reset();
        // With s from 134 to 144, the group's eleven unused slots all point at one Unnamed fake,
        // so a function reading a wrong index raises Unnamed::calls.
        for (unsigned s = kSetScanParamSlot + 1; s < kWifiEnd; ++s) table_[s] = Unnamed::slot();
    }

    void fill_wifi() {
        table_[kSetHandlerSlot] = SetHandler::slot();
        table_[kScanStartSlot] = ScanStart::slot();
        table_[kScanStopSlot] = ScanStop::slot();
        table_[kSetScanParamSlot] = SetScanParam::slot();
    }

    // Clears only the four named slots; 134 to 144 keep Unnamed.
    void empty_wifi() {
        table_[kSetHandlerSlot] = nullptr;
        table_[kScanStartSlot] = nullptr;
        table_[kScanStopSlot] = nullptr;
        table_[kSetScanParamSlot] = nullptr;
    }

    void call_all() {
        // The values are arbitrary: the fakes record only the pointer.
        KV_WIFI_SCANPARAM_T param = {1, 2, 3, 4};
        kAPI_WifiSetHandler(&on_wifi_event);
        kAPI_WifiScanStart();
        kAPI_WifiScanStop();
        kAPI_WifiSetScanParam(&param);
    }

    // Zero here means no fake at all was reached, Unnamed included.
    int all_calls() const {
        return SetHandler::calls + ScanStart::calls + ScanStop::calls + SetScanParam::calls + Unnamed::calls;
    }
};

TEST_F(WifiTable, EmptySlotsMakeEveryFunctionANoOp) {
    empty_wifi();
    // bind() takes its copies while the four slots are null.
    bind();
    call_all();
    EXPECT_EQ(all_calls(), 0);
}

TEST_F(WifiTable, FilledSlotsAreEachCalledOnceWithTheSameArgument) {
    fill_wifi();
    bind();
    KV_WIFI_SCANPARAM_T param = {3, 16, 200, 1};

    kAPI_WifiSetHandler(&on_wifi_event);
    EXPECT_EQ(SetHandler::calls, 1);
    EXPECT_EQ(std::get<0>(SetHandler::args), &on_wifi_event);

    kAPI_WifiScanStart();
    EXPECT_EQ(ScanStart::calls, 1);
    EXPECT_EQ(ScanStop::calls, 0);

    kAPI_WifiScanStop();
    EXPECT_EQ(ScanStop::calls, 1);
    EXPECT_EQ(ScanStart::calls, 1);

    kAPI_WifiSetScanParam(&param);
    EXPECT_EQ(SetScanParam::calls, 1);
    EXPECT_EQ(std::get<0>(SetScanParam::args), &param);

    // A null handler is passed on unchanged too; args holds only the last call's argument, so it
    // now replaces &on_wifi_event and calls reaches 2.
    kAPI_WifiSetHandler(nullptr);
    EXPECT_EQ(SetHandler::calls, 2);
    EXPECT_EQ(std::get<0>(SetHandler::args), nullptr);

    EXPECT_EQ(Unnamed::calls, 0);
}

// The functions use the copies taken at binding, not the table as it is now.
TEST_F(WifiTable, SlotsFilledAfterBindingAreNotCalled) {
    empty_wifi();
    bind();
    fill_wifi();
    call_all();
    EXPECT_EQ(all_calls(), 0);
}

TEST_F(WifiTable, SlotsEmptiedAfterBindingAreStillCalled) {
    fill_wifi();
    bind();
    // Clearing the table after bind() leaves the copies taken at binding, so each fake is still
    // called once.
    empty_wifi();
    call_all();
    EXPECT_EQ(SetHandler::calls, 1);
    EXPECT_EQ(ScanStart::calls, 1);
    EXPECT_EQ(ScanStop::calls, 1);
    EXPECT_EQ(SetScanParam::calls, 1);
}

// One empty slot silences only its own function.
TEST_F(WifiTable, OnlyTheEmptySlotIsSkipped) {
    fill_wifi();
    // Only ScanStart's slot is null when bind() takes its copies.
    table_[kScanStartSlot] = nullptr;
    bind();
    call_all();
    EXPECT_EQ(ScanStart::calls, 0);
    EXPECT_EQ(SetHandler::calls, 1);
    EXPECT_EQ(ScanStop::calls, 1);
    EXPECT_EQ(SetScanParam::calls, 1);
}

}  // namespace

// The service table: one slot per catalogue row, filled first with stubs
// generated from the rows, then by the units, then by the user's overrides.
//
// Module side: this unit includes api.h (for the slot types) and no host
// header.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

#include "api.h"
#include "enum_names.h"
#include "frame.h"
#include "frame_internal.h"
#include "trace.h"

// Types of the rows whose variables no public header declares.
namespace kv_unit_types {
#define KV_UNIT_TYPE(type, result, params) typedef result(*type) params;
#include "catalogue/catalogue.def"
}  // namespace kv_unit_types

namespace kavron::sim {
namespace {

// Group first slots, by group name.
enum : unsigned {
#define KV_GROUP(name, first_slot, capacity) first_##name = first_slot,
#include "catalogue/groups.def"
    kSlotCount = 885
};

void *g_table[kSlotCount];

// ---------------------------------------------------------------------------
// What a stub returns: the failure of its result type.
// ---------------------------------------------------------------------------

template <typename T, typename = void>
struct Failure {
    // Records by value: all zero.
    static T value() { return T{}; }
};
template <typename T>
struct Failure<T, std::enable_if_t<std::is_pointer_v<T>>> {
    static T value() { return nullptr; }
};
template <typename T>
struct Failure<T, std::enable_if_t<std::is_integral_v<T>>> {
    // -1 for signed integers, all ones for unsigned ones.
    static T value() { return static_cast<T>(-1); }
};
template <typename T>
struct Failure<T, std::enable_if_t<std::is_floating_point_v<T>>> {
    static T value() { return static_cast<T>(-1); }
};

// A result enumeration: the family's general failure where it has one,
// otherwise -1 (all ones where the enumeration is unsigned).
template <typename E>
constexpr E enum_failure() {
    return static_cast<E>(static_cast<std::underlying_type_t<E>>(-1));
}
template <> constexpr KV_STATUS enum_failure<KV_STATUS>() { return KV_FAIL; }
template <> constexpr KVmqttReturnCode enum_failure<KVmqttReturnCode>() { return KV_MQTT_RESULT_FAIL; }
template <> constexpr KV_FTPS_RETURNCODE enum_failure<KV_FTPS_RETURNCODE>() { return KV_FTPS_RESULT_UNKNOWN_ERROR; }
template <> constexpr KV_SMSReturnCode enum_failure<KV_SMSReturnCode>() { return KV_SMS_FAIL; }
template <> constexpr KV_HTTP_RETURNCODE enum_failure<KV_HTTP_RETURNCODE>() { return KV_HTTPS_FAIL; }
template <> constexpr KV_simcard_err_e enum_failure<KV_simcard_err_e>() { return KV_SIM_RETURN_FAIL; }
template <> constexpr KV_I2C_ReturnCode enum_failure<KV_I2C_ReturnCode>() { return KV_I2C_RC_NOT_OK; }
template <> constexpr KV_CALLReturnCode enum_failure<KV_CALLReturnCode>() { return KV_CALL_FAIL; }
template <> constexpr PWM_ReturnCode enum_failure<PWM_ReturnCode>() { return PWM_RC_ERROR; }
template <> constexpr KVhtpReturnCode enum_failure<KVhtpReturnCode>() { return KV_HTP_ERROR; }
template <> constexpr KVntpReturnCode enum_failure<KVntpReturnCode>() { return KV_NTP_ERROR; }
template <> constexpr KVPingResultCode enum_failure<KVPingResultCode>() { return KV_PING_FAIL; }
template <> constexpr KVAppDwonLoadReturnCode enum_failure<KVAppDwonLoadReturnCode>() { return KV_APP_DOWNLOAD_FAIL; }
template <> constexpr KV_LBS_RETURNCODE enum_failure<KV_LBS_RETURNCODE>() { return KV_LBS_FAIL; }

template <typename T>
struct Failure<T, std::enable_if_t<std::is_enum_v<T>>> {
    static T value() { return enum_failure<T>(); }
};

// ---------------------------------------------------------------------------
// Stubs: one per slot, by slot number; the first call of a session says so.
// ---------------------------------------------------------------------------

const char *g_slot_name[kSlotCount];  // the first name of each named slot
bool g_noticed[kSlotCount];           // this session's notices

void not_simulated(unsigned slot) {
    if (g_noticed[slot]) return;
    g_noticed[slot] = true;
    say("%s is not simulated", g_slot_name[slot]);
}

template <unsigned Slot, typename F>
struct Stub;
template <unsigned Slot, typename R, typename... A>
struct Stub<Slot, R (*)(A...)> {
    static R fn(A...) {
        not_simulated(Slot);
        if constexpr (!std::is_void_v<R>) return Failure<R>::value();
    }
};
template <unsigned Slot, typename R, typename... A>
struct Stub<Slot, R (*)(A..., ...)> {
    static R fn(A..., ...) {
        not_simulated(Slot);
        if constexpr (!std::is_void_v<R>) return Failure<R>::value();
    }
};

// ---------------------------------------------------------------------------
// Trampolines for --trace: one per slot, by slot number.  Put into the table
// only when tracing, over whatever the stubs, units and overrides left there
// (kept in g_forward, where the trampoline calls it).
// ---------------------------------------------------------------------------

void *g_forward[kSlotCount];

// An enumeration travels through a trampoline as its integer type: a C
// application may pass any value of that width, and the trampoline neither
// loads it as the enumeration nor hands on anything but the same bits (the
// calling convention passes both alike).
template <typename T, typename = void>
struct RawOf {
    using type = T;
};
template <typename T>
struct RawOf<T, std::enable_if_t<std::is_enum_v<T>>> {
    using type = std::underlying_type_t<T>;
};
template <typename T>
using Raw = typename RawOf<T>::type;

// The non-const `char *` parameters that the services read as text (the
// names of tasks and queues, paths, times): shown as text like every
// `const char *` one.  Other `char *` parameters are buffers the service
// fills, shown by their address.  By entry point, the parameter's position.
struct TextParameter {
    const char *entry_point;
    unsigned position;
};
const TextParameter kTextParameters[] = {
    {"kAPI_TaskCreate", 4},  {"kAPI_MsgQCreate", 1},   {"kAPI_GetSize", 0},
    {"kAPI_GetFreeSize", 0}, {"kAPI_GetUsedSize", 0},  {"kAPI_GetFsSize", 0},
    {"kAPI_GetFsFreeSize", 0}, {"kAPI_SetSysLocalTime", 0}, {"kAPI_Printf", 0},
};
std::uint32_t g_text_parameters[kSlotCount];  // by slot: a bit per parameter

template <typename T>
constexpr bool is_char_pointer = std::is_same_v<T, char *> || std::is_same_v<T, const char *>;

// `v` travels as Raw<T>, T being its declared type.
template <typename T>
TraceValue trace_value(const Raw<T> &v, bool text = false) {
    TraceValue out;
    if constexpr (std::is_enum_v<T>) {
        out.kind = TraceValue::Enum;
        out.i = static_cast<std::int64_t>(v);
        out.names = EnumNames<T>::items;
        out.count = EnumNames<T>::count;
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        out.kind = TraceValue::Signed;
        out.i = static_cast<std::int64_t>(v);
    } else if constexpr (std::is_integral_v<T>) {
        out.kind = TraceValue::Unsigned;
        out.u = static_cast<std::uint64_t>(v);
    } else if constexpr (std::is_floating_point_v<T>) {
        out.kind = TraceValue::Real;
        out.d = static_cast<double>(v);
    } else if constexpr (std::is_pointer_v<T>) {
        out.kind = text || std::is_same_v<T, const char *> ? TraceValue::Text : TraceValue::Pointer;
        out.u = reinterpret_cast<std::uintptr_t>(reinterpret_cast<const volatile void *>(v));
    }
    (void)text;
    return out;  // records by value
}

template <unsigned Slot, typename F>
struct Trace;
template <unsigned Slot, typename R, typename... A>
struct Trace<Slot, R (*)(A...)> {
    template <std::size_t... I>
    static void start(TraceCall &call, std::index_sequence<I...>, const Raw<A> &...a) {
        const std::uint32_t text = g_text_parameters[Slot];
        const TraceValue args[sizeof...(A) + 1] = {
            trace_value<A>(a, is_char_pointer<A> && I < 32 && (text >> I & 1) != 0)..., TraceValue{}};
        (void)text;
        trace_started(call, args, sizeof...(A));
    }
    static Raw<R> fn(Raw<A>... a) {
        const auto target = reinterpret_cast<Raw<R> (*)(Raw<A>...)>(g_forward[Slot]);
        TraceCall call;
        call.slot = Slot;
        call.name = g_slot_name[Slot];
        start(call, std::index_sequence_for<A...>{}, a...);
        if constexpr (std::is_void_v<R>) {
            target(a...);
            trace_returned(call, nullptr);
        } else {
            Raw<R> r = target(a...);
            const TraceValue result = trace_value<R>(r);
            trace_returned(call, &result);
            return r;
        }
    }
    static void *address() { return reinterpret_cast<void *>(&fn); }
};
// A variadic entry point cannot hand its arguments on: it stays untraced.
template <unsigned Slot, typename R, typename... A>
struct Trace<Slot, R (*)(A..., ...)> {
    static void *address() { return nullptr; }
};

// The entry points by name.
struct Named {
    const char *name;
    unsigned slot;
    void *stub;   // null for a second name of a slot
    void *trace;  // the slot's trampoline (null: second name, or variadic)
};

using namespace kv_unit_types;

// Declarations of the variables no header declares, for decltype below.
}  // namespace
}  // namespace kavron::sim

namespace kavron::sim {
namespace {

#define KV_STUB_OF(group, index, type) \
    reinterpret_cast<void *>(&Stub<first_##group + (index), type>::fn), \
    Trace<first_##group + (index), type>::address()

const Named g_named[] = {
#define KV_VAR(group, index, name, type) {#name, first_##group + (index), KV_STUB_OF(group, index, type)},
#define KV_HIDDEN_VAR KV_VAR
#define KV_PRIVATE_VAR KV_VAR
#define KV_ALIAS(group, index, name, type, result, params) {#name, first_##group + (index), nullptr, nullptr},
#define KV_ALIAS_SHARED(group, index, name, type) {#name, first_##group + (index), nullptr, nullptr},
#include "catalogue/catalogue.def"
    // The BLE groups have no rows: the binding reads them as records whose
    // members take the types of the BLE functions.
#define KV_BLE(group, index, name) {#name, first_##group + (index), KV_STUB_OF(group, index, decltype(&::name))},
    KV_BLE(ble, 0, kAPI_BleOpen)
    KV_BLE(ble, 1, kAPI_BleClose)
    KV_BLE(ble, 2, kAPI_BleRegisterEventHandle)
    KV_BLE(ble, 3, kAPI_BleCreateRandomAddress)
    KV_BLE(ble, 4, kAPI_BleSetAddress)
    KV_BLE(ble, 5, kAPI_BleCreateAdvData)
    KV_BLE(ble, 6, kAPI_BleSetAdvData)
    KV_BLE(ble, 7, kAPI_BleSetAdvParam)
    KV_BLE(ble, 8, kAPI_BleRegisterService)
    KV_BLE(ble, 9, kAPI_BleUnregisterService)
    KV_BLE(ble, 10, kAPI_BleEnableAdv)
    KV_BLE(ble, 11, kAPI_BleDisableAdv)
    KV_BLE(ble, 12, kAPI_BleScan)
    KV_BLE(ble, 13, kAPI_BleScanStop)
    KV_BLE(ble, 14, kAPI_BleConnect)
    KV_BLE(ble, 15, kAPI_BleDisconnect)
    KV_BLE(ble, 16, kAPI_BleIndicate)
    KV_BLE(ble, 17, kAPI_BleNotify)
    KV_BLE(ble, 18, kAPI_BleMtuRequest)
    KV_BLE(ble, 19, kAPI_BleFindInformationRequest)
    KV_BLE(ble2, 0, kAPI_BleReadByGroupTypeRequest)
    KV_BLE(ble2, 1, kAPI_BleReadByTypeRequest)
    KV_BLE(ble2, 2, kAPI_BleReadRequest)
    KV_BLE(ble2, 3, kAPI_BleWriteRequest)
    KV_BLE(ble2, 4, kAPI_BleWriteCommand)
#undef KV_BLE
};
#undef KV_STUB_OF

// The Wi-Fi slots are copied into private pointers named after the
// functions with "_p": either name finds them; notices use the function's.
const Named *find(const char *name) {
    if (name == nullptr) return nullptr;
    for (const Named &n : g_named)
        if (std::strcmp(n.name, name) == 0) return &n;
    const std::size_t len = std::strlen(name);
    for (const Named &n : g_named)
        if (std::strncmp(n.name, name, len) == 0 && std::strcmp(n.name + len, "_p") == 0) return &n;
    return nullptr;
}

std::string g_display[kSlotCount];

}  // namespace

void table_fill_stubs() {
    std::memset(g_table, 0, sizeof g_table);
    std::memset(g_noticed, 0, sizeof g_noticed);
    for (const Named &n : g_named) {
        if (n.stub == nullptr) continue;
        g_table[n.slot] = n.stub;
        std::string display = n.name;
        if (display.size() > 2 && display.compare(display.size() - 2, 2, "_p") == 0) display.resize(display.size() - 2);
        g_display[n.slot] = display;
        g_slot_name[n.slot] = g_display[n.slot].c_str();
    }
    // A notice is said once a run, through restarts too.
    if (const std::string *said = kept("notices")) {
        std::size_t at = 0;
        while (at < said->size()) {
            const unsigned long slot = std::strtoul(said->c_str() + at, nullptr, 10);
            if (slot < kSlotCount) g_noticed[slot] = true;
            const std::size_t comma = said->find(',', at);
            if (comma == std::string::npos) break;
            at = comma + 1;
        }
    }
    keep_across_restart("notices", [] {
        std::string said;
        for (unsigned slot = 0; slot < kSlotCount; ++slot)
            if (g_noticed[slot]) said += (said.empty() ? "" : ",") + std::to_string(slot);
        return said;
    });
}

bool set_entry(const char *entry_point, void *function) {
    const Named *n = find(entry_point);
    if (n == nullptr) return false;
    g_table[n->slot] = function;
    return true;
}

void *get_entry(const char *entry_point) {
    const Named *n = find(entry_point);
    return n == nullptr ? nullptr : g_table[n->slot];
}

void *service_table() { return g_table; }

void table_install_trace() {
    std::memset(g_text_parameters, 0, sizeof g_text_parameters);
    for (const TextParameter &t : kTextParameters)
        if (const Named *n = find(t.entry_point)) g_text_parameters[n->slot] |= std::uint32_t{1} << t.position;
    for (const Named &n : g_named) {
        if (n.trace == nullptr || g_table[n.slot] == nullptr || g_table[n.slot] == n.trace) continue;
        if (!trace_wants_slot(n.slot)) continue;
        g_forward[n.slot] = g_table[n.slot];
        g_table[n.slot] = n.trace;
    }
}

}  // namespace kavron::sim

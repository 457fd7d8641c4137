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
#include "failure.h"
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
};

// The size of the table: the groups, one after another, fill it.
constexpr unsigned kSlotCount = 0
#define KV_GROUP(name, first_slot, capacity) +capacity
#include "catalogue/groups.def"
    ;

void *g_table[kSlotCount];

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
    {"kAPI_TaskCreate", 4},
    {"kAPI_MsgQCreate", 1},
    {"kAPI_GetSize", 0},
    {"kAPI_GetFreeSize", 0},
    {"kAPI_GetUsedSize", 0},
    {"kAPI_GetFsSize", 0},
    {"kAPI_GetFsFreeSize", 0},
    {"kAPI_SetSysLocalTime", 0},
    {"kAPI_Printf", 0},
};
std::uint32_t g_text_parameters[kSlotCount];  // by slot: a bit per parameter

// ---------------------------------------------------------------------------
// The checkpoint every service of a unit starts with (frame.h): one
// trampoline per slot, by slot number, put into the table over what the
// units installed (kept in g_service, where the trampoline calls it).  A
// variadic entry point cannot hand its arguments on: its unit takes the
// checkpoint itself.
// ---------------------------------------------------------------------------

void *g_service[kSlotCount];
bool g_plain[kSlotCount];  // installed with set_plain_entry: no checkpoint

template <unsigned Slot, typename F>
struct Checkpointed;
template <unsigned Slot, typename R, typename... A>
struct Checkpointed<Slot, R (*)(A...)> {
    static Raw<R> fn(Raw<A>... a) {
        checkpoint();
        return reinterpret_cast<Raw<R> (*)(Raw<A>...)>(g_service[Slot])(a...);
    }
    static void *address() { return reinterpret_cast<void *>(&fn); }
};
template <unsigned Slot, typename R, typename... A>
struct Checkpointed<Slot, R (*)(A..., ...)> {
    static void *address() { return nullptr; }
};

// ---------------------------------------------------------------------------
// Trampolines for --trace: one per slot, by slot number.  Put into the table
// only when tracing, over whatever the checkpoints, stubs, units and
// overrides left there (kept in g_forward, where the trampoline calls it).
// ---------------------------------------------------------------------------

void *g_forward[kSlotCount];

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
        if (!tracing()) {  // the timeline alone: no line, so no values
            trace_started(call, nullptr, 0);
            return;
        }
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
    void *stub;          // null for a second name of a slot
    void *checkpointed;  // the slot's checkpoint (null: second name, or variadic)
    void *trace;         // the slot's trampoline (null: second name, or variadic)
};

using namespace kv_unit_types;

#define KV_STUB_OF(group, index, type)                                  \
    reinterpret_cast<void *>(&Stub<first_##group + (index), type>::fn), \
        Checkpointed<first_##group + (index), type>::address(), Trace<first_##group + (index), type>::address()

const Named g_named[] = {
#define KV_VAR(group, index, name, type) {#name, first_##group + (index), KV_STUB_OF(group, index, type)},
#define KV_HIDDEN_VAR KV_VAR
// A slot the binding reaches through its own function (Wi-Fi, BLE) is
// known by the function's name.
#define KV_FUNCTION(group, index, name, result, params, args) \
    {#name, first_##group + (index), KV_STUB_OF(group, index, decltype(&::name))},
#define KV_ALIAS(group, index, name, type, result, params) {#name, first_##group + (index), nullptr, nullptr, nullptr},
#define KV_ALIAS_SHARED(group, index, name, type) {#name, first_##group + (index), nullptr, nullptr, nullptr},
#include "catalogue/catalogue.def"
};
#undef KV_STUB_OF

const Named *find(const char *name) {
    if (name == nullptr) return nullptr;
    for (const Named &n : g_named)
        if (std::strcmp(n.name, name) == 0) return &n;
    return nullptr;
}

}  // namespace

void table_fill_stubs() {
    std::memset(g_table, 0, sizeof g_table);
    std::memset(g_noticed, 0, sizeof g_noticed);
    std::memset(g_plain, 0, sizeof g_plain);
    for (const Named &n : g_named) {
        if (n.stub == nullptr) continue;
        g_table[n.slot] = n.stub;
        g_slot_name[n.slot] = n.name;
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

namespace {
bool put_entry(const char *entry_point, void *function, bool plain) {
    const Named *n = find(entry_point);
    if (n == nullptr) return false;
    g_table[n->slot] = function;
    g_plain[n->slot] = plain;
    return true;
}
}  // namespace

bool set_entry(const char *entry_point, void *function) { return put_entry(entry_point, function, false); }
bool set_plain_entry(const char *entry_point, void *function) { return put_entry(entry_point, function, true); }

bool known_entry(const char *entry_point) { return find(entry_point) != nullptr; }

void *get_entry(const char *entry_point) {
    const Named *n = find(entry_point);
    return n == nullptr ? nullptr : g_table[n->slot];
}

void *service_table() { return g_table; }

void table_install_checkpoints() {
    for (const Named &n : g_named) {
        if (n.checkpointed == nullptr || g_plain[n.slot]) continue;
        void *const service = g_table[n.slot];
        if (service == nullptr || service == n.stub || service == n.checkpointed) continue;
        g_service[n.slot] = service;
        g_table[n.slot] = n.checkpointed;
    }
}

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

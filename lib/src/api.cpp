// The binding unit: the service table record, the index enumeration, the
// entry-point variables, get_kAPI, the heap wrappers and newlib's allocator
// hooks.
//
// Everything here lives in zero-initialised storage and is constant-
// initialised: no static constructor runs and nothing allocates before the
// application calls get_kAPI.

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "api.h"
#include "block_sizes.h"
#include "table.h"

extern "C" {

// The table handed to get_kAPI; null until then.  Exported, declared by no
// header.
extern _kAPIList *pUserApi;
_kAPIList *pUserApi;

}  // extern "C"

namespace {

// Group ordinals and capacities, for the compile-time checks.
enum kv_group : unsigned {
#define KV_GROUP(name, first_slot, capacity) kv_group_##name,
#include "catalogue/groups.def"
    kv_group_count
};

constexpr unsigned kv_capacity[] = {
#define KV_GROUP(name, first_slot, capacity) capacity,
#include "catalogue/groups.def"
};

static_assert(kv_group_count == 53, "the table has 53 groups");
static_assert(sizeof(_kAPIList) == 885 * sizeof(void *), "the table has 885 slots");

// Every group starts where the previous one ends, at the slot its row gives.
#define KV_GROUP(name, first_slot, capacity)                                                                     \
    static_assert(                                                                                               \
        offsetof(_kAPIList, name) == (first_slot) * sizeof(void *), "group " #name " is not at its first slot"); \
    static_assert(sizeof(_kAPIList::name) == (capacity) * sizeof(void *), "group " #name " has the wrong capacity");
#include "catalogue/groups.def"

}  // namespace

// ---------------------------------------------------------------------------
// The index enumeration: the named indexes, group by group.  Values restart
// at 0 with every group.
// ---------------------------------------------------------------------------

enum userApiId {
#define KV_INDEX(group, index, index_name) index_name = index,
#include "catalogue/catalogue.def"
};

namespace {

struct kv_named_index {
    unsigned group;
    unsigned index;
};

constexpr kv_named_index kv_named[] = {
#define KV_INDEX(group, index, index_name) {kv_group_##group, index_name},
#include "catalogue/catalogue.def"
};

constexpr unsigned kv_named_count = sizeof(kv_named) / sizeof(kv_named[0]);

constexpr bool kv_is_named(unsigned group, unsigned index) {
    for (unsigned i = 0; i < kv_named_count; ++i)
        if (kv_named[i].group == group && kv_named[i].index == index) return true;
    return false;
}

constexpr unsigned kv_named_in(unsigned group) {
    unsigned n = 0;
    for (unsigned i = 0; i < kv_named_count; ++i)
        if (kv_named[i].group == group) ++n;
    return n;
}

// Named indexes run from 0 without gaps or repeats inside each group, and
// stay inside the group's capacity.
constexpr bool kv_indexes_dense() {
    for (unsigned g = 0; g < kv_group_count; ++g) {
        const unsigned n = kv_named_in(g);
        if (n > kv_capacity[g]) return false;
        for (unsigned i = 0; i < n; ++i)
            if (!kv_is_named(g, i)) return false;
    }
    return true;
}
static_assert(kv_indexes_dense(), "a group's named indexes have a gap, a repeat or overflow it");

}  // namespace

namespace {

// The BLE functions (below, with the Wi-Fi functions) reach the ble and ble2
// groups of the bound table through these.
struct __attribute__((may_alias)) ble_api_group1_t;
struct __attribute__((may_alias)) ble_api_group2_t;
ble_api_group1_t *bleApiGroup1;
ble_api_group2_t *bleApiGroup2;

}  // namespace

// ---------------------------------------------------------------------------
// Entry points.  Each one is null until get_kAPI binds it.
// ---------------------------------------------------------------------------

extern "C" {

#define KV_UNIT_TYPE(type, result, params) typedef result(*type) params;
#define KV_VAR(group, index, name, type) type name;
#define KV_HIDDEN_VAR(group, index, name, type) \
    extern type name;                           \
    type name;
#define KV_PRIVATE_VAR(group, index, name, type) static type name;
#include "catalogue/catalogue.def"

void get_kAPI(void *argv) {
    _kAPIList *const table = static_cast<_kAPIList *>(argv);
    pUserApi = table;

#define KV_BIND(group, index, name, type)                                            \
    static_assert(kv_is_named(kv_group_##group, index), #name " has no named slot"); \
    name = reinterpret_cast<type>(table->group[index]);
#define KV_VAR KV_BIND
#define KV_HIDDEN_VAR KV_BIND
#define KV_PRIVATE_VAR KV_BIND
#include "catalogue/catalogue.def"
#undef KV_BIND

    // The BLE groups by address, so that BLE calls follow later changes to
    // the table.
    bleApiGroup1 = reinterpret_cast<ble_api_group1_t *>(table->ble);
    bleApiGroup2 = reinterpret_cast<ble_api_group2_t *>(table->ble2);
}

}  // extern "C"

// ---------------------------------------------------------------------------
// Wi-Fi and BLE functions, from their rows
// ---------------------------------------------------------------------------

namespace {

template <typename A, typename B>
struct kv_same_type {
    static constexpr bool value = false;
};
template <typename A>
struct kv_same_type<A, A> {
    static constexpr bool value = true;
};

}  // namespace

// The Wi-Fi functions call the copies get_kAPI took of the wifi group, and
// do nothing where the platform left a slot empty: a platform without Wi-Fi
// turns them into no-ops rather than a jump to address 0.

extern "C" {

#define KV_GUARDED(group, index, index_name, name, type, result, params, args)                 \
    static_assert(kv_same_type<result, void>::value, #name " is guarded: it returns nothing"); \
    result name params {                                                                       \
        if (name##_p != nullptr) name##_p args;                                                \
    }
#include "catalogue/catalogue.def"

}  // extern "C"

// The BLE functions read the table itself on every call, through these two
// views of its ble group (slots 625 to 644, all twenty used) and of the
// first five slots of its ble2 group (705 to 709; 710 to 714 are unused).
// Nothing is checked: an empty slot is outside the contract, as for every
// bound entry point.  The slots are void pointers read through function-
// pointer members, so the views are may_alias: the compiler must not assume
// the two types never overlap.  A row's group picks its view: KV_LIVE_<group>.

namespace {

struct __attribute__((may_alias)) ble_api_group1_t {
#define KV_LIVE(group, index, name, result, params, args) KV_LIVE_##group(name, result, params)
#define KV_LIVE_ble(name, result, params) result(*name##_P) params;
#define KV_LIVE_ble2(name, result, params)
#include "catalogue/catalogue.def"
#undef KV_LIVE_ble
#undef KV_LIVE_ble2
};

struct __attribute__((may_alias)) ble_api_group2_t {
#define KV_LIVE(group, index, name, result, params, args) KV_LIVE_##group(name, result, params)
#define KV_LIVE_ble(name, result, params)
#define KV_LIVE_ble2(name, result, params) result(*name##_P) params;
#include "catalogue/catalogue.def"
#undef KV_LIVE_ble
#undef KV_LIVE_ble2
};

#define KV_VIEW_ble ble_api_group1_t
#define KV_VIEW_ble2 ble_api_group2_t
#define KV_VIEW_POINTER_ble bleApiGroup1
#define KV_VIEW_POINTER_ble2 bleApiGroup2

static_assert(sizeof(ble_api_group1_t) == 20 * sizeof(void *), "ble_api_group1_t covers the 20 slots of ble");
static_assert(sizeof(ble_api_group1_t) == sizeof(_kAPIList::ble), "ble_api_group1_t covers the ble group");
static_assert(sizeof(ble_api_group2_t) == 5 * sizeof(void *), "ble_api_group2_t covers the first 5 slots of ble2");
static_assert(sizeof(ble_api_group2_t) <= sizeof(_kAPIList::ble2), "ble_api_group2_t lies inside the ble2 group");

// Each member lies over its slot, one pointer per slot in index order, and
// has the type of the function that calls it.
#define KV_LIVE(group, index, name, result, params, args)                                           \
    static_assert(offsetof(KV_VIEW_##group, name##_P) == (index) * sizeof(void *),                  \
        #name "_P is not over index " #index " of " #group);                                        \
    static_assert(sizeof(KV_VIEW_##group::name##_P) == sizeof(void *), #name "_P is not one slot"); \
    static_assert(kv_same_type<decltype(KV_VIEW_##group::name##_P), decltype(&name)>::value,        \
        #name "_P does not have the type of " #name);
#include "catalogue/catalogue.def"

}  // namespace

extern "C" {

#define KV_LIVE(group, index, name, result, params, args) \
    result name params { return KV_VIEW_POINTER_##group->name##_P args; }
#include "catalogue/catalogue.def"

}  // extern "C"

#undef KV_VIEW_ble
#undef KV_VIEW_ble2
#undef KV_VIEW_POINTER_ble
#undef KV_VIEW_POINTER_ble2

// ---------------------------------------------------------------------------
// Heap bridge and newlib allocator hooks
// ---------------------------------------------------------------------------
//
// Newlib's allocator is replaced by six hooks that take every block from the
// platform heap through kAPI_Malloc and kAPI_Free.  The platform does not
// report block sizes, so the hooks record the size of every block they hand
// out, for realloc to copy the right number of bytes.  Blocks taken with
// kAPI_Malloc directly are not recorded (it stays a plain platform call);
// realloc of such a block, or of any block the hooks did not hand out,
// returns null and leaves the block as it is.  kAPI_Free forgets a block's
// entry before releasing it, so a block freed through either path leaves
// nothing behind for a later block at the same address.

namespace {

using kavron::BlockSizes;
using kavron::SizeTable;

// The sizes are guarded by masking interrupts (kAPI_DisableInterrupts /
// kAPI_RestoreInterrupts) rather than by the scheduler lock: on a single
// core that excludes every task and interrupt handler without any waiting,
// it nests, and each section is short and bounded (one search, one insert,
// or realloc's insert and erase, plus at most two buckets of an incremental
// resize; the platform heap is never called inside one).  Memory, all from
// the platform heap: 8 bytes per entry plus two bytes per bucket of 8 on the
// module, held 7/10 to 7/8 full while the count grows (9.4 to 11.8 bytes per
// live block), plus the previous table while a resize moves its entries;
// when the count falls the table shrinks as new blocks are recorded, back to
// at least half full (at most 16.5 bytes per live block).
BlockSizes g_sizes;

// The simulator's build of this unit tells the simulator where the
// binding's own bookkeeping calls the table (the masks, the size table's
// memory), so that its trace of the application's calls can leave them out.
// On the module these are nothing.
#if defined(KAVRON_SIM_BINDING)
extern "C" void kavron_sim_binding_own_calls(int delta);
struct OwnCalls {
    OwnCalls() { kavron_sim_binding_own_calls(1); }
    ~OwnCalls() { kavron_sim_binding_own_calls(-1); }
    OwnCalls(const OwnCalls &) = delete;
    OwnCalls &operator=(const OwnCalls &) = delete;
};
#else
struct OwnCalls {};
#endif

class Masked {
public:
    Masked() : restore_(kAPI_RestoreInterrupts) {
        const _kAPI_DisableInterrupts disable = kAPI_DisableInterrupts;
        if (disable == nullptr || restore_ == nullptr) {
            restore_ = nullptr;  // the platform offers no mask: nothing to exclude
            return;
        }
        [[maybe_unused]] const OwnCalls own{};
        saved_ = disable();
    }
    ~Masked() {
        if (restore_ == nullptr) return;
        [[maybe_unused]] const OwnCalls own{};
        restore_(saved_);
    }
    Masked(const Masked &) = delete;
    Masked &operator=(const Masked &) = delete;

private:
    _kAPI_RestoreInterrupts restore_;
    unsigned long saved_ = 0;
};

uintptr_t key_of(const void *block) { return reinterpret_cast<uintptr_t>(block); }

void release_table(void *storage) {
    [[maybe_unused]] const OwnCalls own{};
    if (storage != nullptr) OsaMemFree(storage);
}

// Takes a table of `buckets` buckets from the platform heap and installs it
// if it is still the right move; false when the platform refused it.
bool resize_to(uint32_t buckets) {
    const uint32_t bytes = SizeTable::bytes_for(buckets);
    void *storage = nullptr;
    if (bytes != 0) {
        [[maybe_unused]] const OwnCalls own{};
        storage = OsaMemAlloc(nullptr, bytes);
    }
    if (storage == nullptr) return false;
    void *unused = storage;
    {
        Masked masked;
        const uint32_t wanted = g_sizes.wanted_buckets();
        // Another task may have resized meanwhile: install only a table
        // that still moves the right way and holds every entry.
        if (wanted != 0 && !g_sizes.resizing() &&
            (wanted > g_sizes.current.buckets) == (buckets > g_sizes.current.buckets) &&
            static_cast<uint64_t>(g_sizes.live()) + 1 <= static_cast<uint64_t>(buckets) * 7)
            unused = g_sizes.install(storage, buckets);
    }
    release_table(unused);
    return true;
}

// Records the size of a block just taken from the platform; false when the
// sizes cannot grow to hold it.
bool remember(const void *block, uint32_t size) {
    {
        Masked masked;
        if (g_sizes.settled()) {
            g_sizes.put(key_of(block), size);
            return true;
        }
    }
    for (;;) {
        uint32_t wanted;
        bool recorded = false;
        void *retired;
        {
            Masked masked;
            retired = g_sizes.step();
            if (retired == nullptr && g_sizes.resizing() && !g_sizes.fits_another()) retired = g_sizes.finish();
            wanted = g_sizes.wanted_buckets();
            if (g_sizes.fits_another()) {
                g_sizes.put(key_of(block), size);
                recorded = true;
            }
        }
        release_table(retired);
        if (recorded) {
            if (wanted != 0) resize_to(wanted);  // shrinking: best effort
            return true;
        }
        if (!resize_to(wanted)) return false;
    }
}

void forget(const void *block) {
    Masked masked;
    g_sizes.forget(key_of(block));
}

// Moves an entry from the block realloc releases to the block it hands
// out, in one masked section; false, with nothing changed, when recording
// the new block needs a resize first.
bool hand_over(const void *from, const void *to, uint32_t size) {
    Masked masked;
    if (!g_sizes.settled()) return false;
    g_sizes.put(key_of(to), size);
    g_sizes.forget(key_of(from));
    return true;
}

bool size_of(const void *block, uint32_t *size) {
    Masked masked;
    return g_sizes.find(key_of(block), size);
}

// A block of `size` bytes from the platform, or null; a size beyond what the
// platform's 32-bit request can say (on a 64-bit host) is refused.
void *request(size_t size) {
    if constexpr (sizeof(size_t) > sizeof(UINT32)) {
        if (size > 0xFFFFFFFFu) return nullptr;
    }
    return kAPI_Malloc(static_cast<UINT32>(size));
}

// A block of `size` bytes whose size is recorded, or null.
void *take(size_t size) {
    void *const block = request(size);
    if (block == nullptr) return nullptr;
    if (!remember(block, static_cast<uint32_t>(size))) {
        kAPI_Free(block);
        return nullptr;
    }
    return block;
}

// number * size, or false when the product overflows size_t.
bool product(size_t number, size_t size, size_t *total) { return !__builtin_mul_overflow(number, size, total); }

}  // namespace

extern "C" {

struct _reent;

void *kAPI_Malloc(UINT32 size) { return OsaMemAlloc(nullptr, size); }

void kAPI_Free(void *p) {
    if (p == nullptr) return;
    forget(p);
    OsaMemFree(p);
}

// Newlib's reentrant allocator.  The reentrancy record is not used: the
// hooks set no errno and keep no per-task state.
void *_malloc_r(struct _reent *, size_t size) { return take(size); }

void *_calloc_r(struct _reent *, size_t number, size_t size) {
    size_t total;
    if (!product(number, size, &total)) return nullptr;
    void *const block = take(total);
    if (block != nullptr) memset(block, 0, total);
    return block;
}

// Always moves: the new block is taken before the old one is released.
void *_realloc_r(struct _reent *, void *ptr, size_t size) {
    if (ptr == nullptr) return take(size);
    uint32_t old_size = 0;
    if (!size_of(ptr, &old_size)) return nullptr;
    void *const block = request(size);
    if (block == nullptr) return nullptr;
    if (!hand_over(ptr, block, static_cast<uint32_t>(size))) {
        // The sizes must grow first: the long way round.
        if (!remember(block, static_cast<uint32_t>(size))) {
            kAPI_Free(block);
            return nullptr;
        }
        forget(ptr);
    }
    memcpy(block, ptr, old_size < size ? old_size : size);
    OsaMemFree(ptr);
    return block;
}

void *_reallocarray_r(struct _reent *reent, void *ptr, size_t number, size_t size) {
    size_t total;
    if (!product(number, size, &total)) return nullptr;
    return _realloc_r(reent, ptr, total);
}

// Aligned allocation is not offered.
void *_memalign_r(struct _reent *, size_t, size_t) { return nullptr; }

void _free_r(struct _reent *, void *ptr) {
    if (ptr != nullptr) kAPI_Free(ptr);
}

}  // extern "C"

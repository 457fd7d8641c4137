// The binding unit: the service table record, the index enumeration, the
// entry-point variables and get_kAPI.
//
// Everything here lives in zero-initialised storage and is constant-
// initialised: no static constructor runs and nothing allocates before the
// application calls get_kAPI.

#include <stddef.h>

#include "api.h"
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
#define KV_GROUP(name, first_slot, capacity)                                   \
    static_assert(offsetof(_kAPIList, name) == (first_slot) * sizeof(void *), \
                  "group " #name " is not at its first slot");                 \
    static_assert(sizeof(_kAPIList::name) == (capacity) * sizeof(void *),      \
                  "group " #name " has the wrong capacity");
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

// ---------------------------------------------------------------------------
// Entry points.  Each one is null until get_kAPI binds it.
// ---------------------------------------------------------------------------

extern "C" {

#define KV_UNIT_TYPE(type, result, params) typedef result (*type) params;
#define KV_VAR(group, index, name, type) type name;
#define KV_HIDDEN_VAR(group, index, name, type) \
    extern type name;                           \
    type name;
#define KV_PRIVATE_VAR(group, index, name, type) static type name;
#include "catalogue/catalogue.def"

void get_kAPI(void *argv) {
    _kAPIList *const table = static_cast<_kAPIList *>(argv);
    pUserApi = table;

#define KV_BIND(group, index, name, type)                                        \
    static_assert(kv_is_named(kv_group_##group, index), #name " has no named slot"); \
    name = reinterpret_cast<type>(table->group[index]);
#define KV_VAR KV_BIND
#define KV_HIDDEN_VAR KV_BIND
#define KV_PRIVATE_VAR KV_BIND
#include "catalogue/catalogue.def"
#undef KV_BIND
}

}  // extern "C"

// ---------------------------------------------------------------------------
// Wi-Fi and BLE functions
// ---------------------------------------------------------------------------




// ---------------------------------------------------------------------------
// Heap bridge and newlib allocator hooks
// ---------------------------------------------------------------------------

// A service table whose every slot holds a value of its own, and a way to
// check entry points against their expected slots.
//
// On the module the heap bridge reaches the platform heap through the table,
// so a test program there runs on a simulated platform bound before anything
// allocates.  The fixture keeps that platform's heap services (kHeapSlots)
// in its own table, so the test framework can still allocate while a
// test table is bound, and binds the platform's table again afterwards.
#ifndef KAVRON_TESTS_BIND_FIXTURE_H
#define KAVRON_TESTS_BIND_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "api.h"

extern "C" {
extern struct _kAPIList *pUserApi;
// The simulated platform's table, where a test program has one (the module
// test programs); absent on the host.
void **kavron_echo_table(void) __attribute__((weak));
}

namespace kavron_test {

constexpr unsigned kSlots = 885;
// The platform services the heap bridge itself calls: the heap (os 0 and 1)
// and interrupt masking (os 45 to 47), which guards its block sizes.
constexpr unsigned kHeapSlots[] = {5, 6, 50, 51, 52};

// The value placed in slot s: distinct for every slot and table generation,
// never null, never called.
inline void *slot_value(unsigned s, unsigned generation = 1) {
    return reinterpret_cast<void *>(static_cast<std::uintptr_t>(generation) * 0x100000u + 0x1000u + 8u * s);
}

// An entry point as the test sees it: the variable's address and size, so
// that its current value can be read whatever its pointer type.
struct SlotCase {
    const char *name;
    const void *variable;
    std::size_t size;
    unsigned slot;
};

#define KV_SLOT_CASE(name, slot) \
    { #name, &(name), sizeof(name), (slot) }

inline void *value_of(const SlotCase &c) {
    void *v = nullptr;
    std::memcpy(&v, c.variable, sizeof v);
    return v;
}

class BoundTable : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = kavron_echo_table != nullptr ? kavron_echo_table() : nullptr;
        fill(1);
    }

    void TearDown() override {
        if (home_ != nullptr) get_kAPI(home_);
    }

    // Every slot gets slot_value(s, generation), except the heap slots of a
    // simulated platform, which stay live; then the table is bound.
    void fill(unsigned generation) {
        for (unsigned s = 0; s < kSlots; ++s) table_[s] = slot_value(s, generation);
        keep_heap(table_);
        bind();
    }

    // Keeps the simulated platform's heap services (if any) in `table`.
    void keep_heap(void **table) const {
        if (home_ == nullptr) return;
        for (unsigned s : kHeapSlots) table[s] = home_[s];
    }

    void bind() { get_kAPI(table_); }

    // Every case holds what its slot of the bound table holds.
    template <std::size_t N>
    void expect_slots(const SlotCase (&cases)[N]) const {
        for (const SlotCase &c : cases) {
            ASSERT_EQ(c.size, sizeof(void *)) << c.name;
            ASSERT_LT(c.slot, kSlots) << c.name;
            EXPECT_NE(table_[c.slot], nullptr) << c.name;
            EXPECT_EQ(value_of(c), table_[c.slot]) << c.name << " should hold slot " << c.slot;
        }
    }

    void *table_[kSlots];
    void **home_ = nullptr;
};

}  // namespace kavron_test

#endif  // KAVRON_TESTS_BIND_FIXTURE_H

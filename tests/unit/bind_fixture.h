// A service table whose every slot holds a value of its own, bound before
// each test, and a way to check entry points against their expected slots.
#ifndef KAVRON_TESTS_BIND_FIXTURE_H
#define KAVRON_TESTS_BIND_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "api.h"

namespace kavron_test {

constexpr unsigned kSlots = 885;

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

#define KV_SLOT_CASE(name, slot) {#name, &(name), sizeof(name), (slot)}

inline void *value_of(const SlotCase &c) {
    void *v = nullptr;
    std::memcpy(&v, c.variable, sizeof v);
    return v;
}

class BoundTable : public ::testing::Test {
protected:
    void SetUp() override { fill(1); }

    void fill(unsigned generation) {
        for (unsigned s = 0; s < kSlots; ++s) table_[s] = slot_value(s, generation);
        get_kAPI(table_);
    }

    template <std::size_t N>
    void expect_slots(const SlotCase (&cases)[N], unsigned generation = 1) {
        for (const SlotCase &c : cases) {
            ASSERT_EQ(c.size, sizeof(void *)) << c.name;
            EXPECT_EQ(value_of(c), slot_value(c.slot, generation)) << c.name << " should hold slot " << c.slot;
        }
    }

    void *table_[kSlots];
};

}  // namespace kavron_test

#endif  // KAVRON_TESTS_BIND_FIXTURE_H

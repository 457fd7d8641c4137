// Compile-time checks of entry-point types, written from the platform's
// catalogue: the variable's pointer type by name, and the function type
// behind it, argument and result types in order.
#ifndef KAVRON_TESTS_ENTRY_TYPES_H
#define KAVRON_TESTS_ENTRY_TYPES_H

#include <type_traits>

#include "api.h"

// A pointer type is `result (*) params`.
#define KV_EXPECT_FUNCTION_TYPE(type, result, params) \
    static_assert(std::is_same<type, result(*) params>::value, #type " is not " #result " (*)" #params)

// An entry point has the named pointer type, and that type is
// `result (*) params`.
#define KV_EXPECT_ENTRY_TYPE(name, type, result, params)                                      \
    static_assert(std::is_same<decltype(name), type>::value, #name " is not of type " #type); \
    KV_EXPECT_FUNCTION_TYPE(type, result, params)

#endif  // KAVRON_TESTS_ENTRY_TYPES_H

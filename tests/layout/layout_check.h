// Compile-time layout checks against the module's binary interface.  Each
// family's unit states every record's size and field offsets and every
// enumeration's width and values, as the platform has them.
#ifndef KAVRON_TESTS_LAYOUT_CHECK_H
#define KAVRON_TESTS_LAYOUT_CHECK_H

#include <cstddef>
#include <type_traits>
#include <utility>

#define KV_CHECK_SIZE(type, size) static_assert(sizeof(type) == (size), "sizeof(" #type ") != " #size)
#define KV_CHECK_OFFSET(type, member, offset) \
    static_assert(offsetof(type, member) == (offset), "offsetof(" #type ", " #member ") != " #offset)
#define KV_CHECK_VALUE(enumerator, value) \
    static_assert(static_cast<long long>(enumerator) == (value), #enumerator " != " #value)
#define KV_CHECK_SIGNED(enum_type) \
    static_assert(std::is_signed<std::underlying_type_t<enum_type>>::value, #enum_type " is not signed")

// A member's offset and its declared type (signedness and array length
// included): a wrong width can keep the right offset and size.
#define KV_CHECK_MEMBER(record, member, offset, ...)                                           \
    KV_CHECK_OFFSET(record, member, offset);                                                   \
    static_assert(std::is_same<decltype(std::declval<record &>().member), __VA_ARGS__>::value, \
        #record "::" #member " is not " #__VA_ARGS__)
#define KV_CHECK_ALIAS(name, ...) static_assert(std::is_same<name, __VA_ARGS__>::value, #name " is not " #__VA_ARGS__)

#endif  // KAVRON_TESTS_LAYOUT_CHECK_H

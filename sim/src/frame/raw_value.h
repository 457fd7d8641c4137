// The integer an application stored in an enumeration field of a record.
//
// A C application may store any value of the field's width in an
// enumeration: C++ may not even load one outside the enumeration's range.
// Services read such fields with raw_value() and check the integer before
// they treat it as the enumeration (or copy it into one of theirs).
#ifndef KAVRON_SIM_RAW_VALUE_H
#define KAVRON_SIM_RAW_VALUE_H

#include <cstring>
#include <type_traits>

namespace kavron::sim {

template <typename E>
std::underlying_type_t<E> raw_value(const E &field) {
    static_assert(std::is_enum_v<E>, "for enumeration fields");
    static_assert(sizeof(std::underlying_type_t<E>) == sizeof(E), "the enumeration's storage");
    std::underlying_type_t<E> v;
    std::memcpy(&v, &field, sizeof v);
    return v;
}

// The integer of an enumerator, for comparing with raw_value().
template <typename E>
constexpr std::underlying_type_t<E> raw_of(E e) {
    return static_cast<std::underlying_type_t<E>>(e);
}

}  // namespace kavron::sim

#endif  // KAVRON_SIM_RAW_VALUE_H

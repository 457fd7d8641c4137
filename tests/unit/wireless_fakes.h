// Typed stand-ins for platform functions, for the Wi-Fi and BLE tests.
//
// Capture<R(A...)> is one fake of exactly that type: it counts its calls,
// keeps the arguments of the last one and returns a result the test chose.
// A test that needs two fakes of one type gives them different tags.
#ifndef KAVRON_TESTS_WIRELESS_FAKES_H
#define KAVRON_TESTS_WIRELESS_FAKES_H

#include <tuple>
#include <type_traits>

namespace kavron_test {

template <typename F, int Tag = 0>
struct Capture;

template <typename R, typename... A, int Tag>
struct Capture<R(A...), Tag> {
    static R call(A... a) {
        ++calls;
        args = std::tuple<A...>(a...);
        if constexpr (!std::is_void<R>::value) return result;
    }

    static void reset() {
        calls = 0;
        args = std::tuple<A...>();
    }

    static void *slot() { return reinterpret_cast<void *>(&call); }

    static inline int calls = 0;
    static inline std::tuple<A...> args{};
    static inline std::conditional_t<std::is_void<R>::value, int, R> result{};
};

}  // namespace kavron_test

#endif  // KAVRON_TESTS_WIRELESS_FAKES_H

// Compile-time proof that the image and this ARM Linux build of the
// simulator call each other the same way through the service table.
//
// Both are 32-bit little-endian ARM with the AAPCS, and both are built with
// GCC (or clang) against the same headers.  What could still differ is
// settled here:
//   - floating point: an image built for hard float passes float and double
//     arguments in VFP registers, this build (soft float) in core registers.
//     No service, and no callback a service takes, passes or returns one,
//     so the image's float ABI never matters at the table (the records
//     carry none either: the layout checks, compiled for this target too,
//     name every member's type);
//   - enumerations: the module's compiler packs them (-fshort-enums), ARM
//     Linux gives them 4 bytes; the headers pack every enumeration of the
//     interface themselves (KAVRON_PACKED), which the layout checks confirm
//     for this target;
//   - wchar_t and plain char: the module's are 4-byte unsigned and unsigned.
#include <climits>
#include <type_traits>

#include "api.h"

namespace {

// True when a value of T crosses a call in the same registers whatever the
// float ABI: no floating point, also not in the parameters and results of a
// function it points to (a callback the platform calls back).
template <typename T>
struct NoFloat : std::bool_constant<!std::is_floating_point_v<T>> {};
template <typename F>
struct NoFloatCall;
template <typename R, typename... A>
struct NoFloatCall<R(A...)> : std::bool_constant<NoFloat<R>::value && (NoFloat<A>::value && ...)> {};
template <typename R, typename... A>
struct NoFloatCall<R(A..., ...)> : std::bool_constant<NoFloat<R>::value && (NoFloat<A>::value && ...)> {};
template <typename T, bool = std::is_function_v<T>>
struct NoFloatPointee : std::true_type {};
template <typename T>
struct NoFloatPointee<T, true> : NoFloatCall<T> {};
template <typename T>
struct NoFloat<T *> : NoFloatPointee<T> {};

}  // namespace

#define KAVRON_NO_FLOAT(what, result, params) \
    static_assert(NoFloat<result(*) params>::value, #what ": floating point crosses the service table");
#define KV_TYPE(type, result, params) KAVRON_NO_FLOAT(type, result, params)
#define KV_UNIT_TYPE(type, result, params) KAVRON_NO_FLOAT(type, result, params)
#define KV_FUNCTION(group, index, name, result, params, args) KAVRON_NO_FLOAT(name, result, params)
#include "catalogue/catalogue.def"

static_assert(sizeof(wchar_t) == 4 && std::is_unsigned_v<wchar_t>, "wchar_t is 4 bytes, unsigned, as on the module");
static_assert(CHAR_MIN == 0, "plain char is unsigned, as on the module");
static_assert(sizeof(void *) == 4 && sizeof(long) == 4 && sizeof(long long) == 8 && alignof(long long) == 8 &&
                  alignof(double) == 8,
    "32-bit AAPCS, as on the module");
#if !defined(__ARM_EABI__) || !defined(__thumb2__) && !defined(__ARM_ARCH_7A__)
#error "kavron-run is built for ARM EABI with BLX and BX (ARMv7-A): the image's Thumb code calls it and returns to it"
#endif

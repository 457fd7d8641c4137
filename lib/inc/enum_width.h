/*
 * Enumeration storage: every enumeration the platform reads or writes is
 * stored in the smallest of 1, 2 or 4 bytes that holds its values, signed
 * when it has negative members.  Records carry these enumerations at fixed
 * offsets, so their width must not follow the compiler's default:
 * arm-none-eabi GCC packs enumerations unless told -fno-short-enums, clang
 * for the same core gives every enumeration 4 bytes.
 *
 * KAVRON_PACKED goes between `enum` and the tag or the opening brace:
 *
 *     typedef enum KAVRON_PACKED { ... } KV_STATUS;
 *     enum KAVRON_PACKED cam_band { ... };
 *
 * GCC and clang (and the compilers built on them) pack such an enumeration
 * whatever their default.  Another compiler would lay the records out in a
 * way the platform does not read, silently, so it is refused here.
 */
#ifndef KAVRON_ENUM_WIDTH_H
#define KAVRON_ENUM_WIDTH_H

#if defined(__GNUC__) || defined(__clang__)
#define KAVRON_PACKED __attribute__((__packed__))
#else
#error \
    "kavron headers: this compiler cannot be made to store an enumeration in the smallest of 1, 2 or 4 bytes (GCC's or clang's __attribute__((packed)) on an enum is needed); the platform's records would get the wrong layout"
/* Only the message above: no further errors from every enumeration. */
#define KAVRON_PACKED
#endif

#endif /* KAVRON_ENUM_WIDTH_H */

// Compiled, not run: a stub's result for a result enumeration comes from the
// simulator's list of failure values, and an enumeration missing from it
// must stop the build rather than return a value the family lacks.
//
// Built twice by the tests: with KAVRON_NEW_FAMILY_LISTED (compiles: the
// fixture itself is sound) and without it (must fail, naming the list).
#include "api.h"
#include "failure.h"

typedef enum { KV_NEW_OK = 0, KV_NEW_BUSY = 3, KV_NEW_FAILED = 9 } KV_NewFamily;

#ifdef KAVRON_NEW_FAMILY_LISTED
namespace kavron::sim {
template <>
struct EnumFailure<KV_NewFamily> {
    static constexpr KV_NewFamily value = KV_NEW_FAILED;
};
}  // namespace kavron::sim
static_assert(kavron::sim::EnumFailure<KV_NewFamily>::value == KV_NEW_FAILED, "listed failure is used");
#endif

static_assert(kavron::sim::EnumFailure<KV_STATUS>::value == KV_FAIL, "the general status fails as KV_FAIL");

KV_NewFamily new_family_stub() { return kavron::sim::Failure<KV_NewFamily>::value(); }

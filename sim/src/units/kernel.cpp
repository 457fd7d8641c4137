// The kernel unit.
#include "api.h"
#include "frame.h"
#include "frame_internal.h"

namespace kavron::sim {

extern const Unit unit_kernel;
const Unit unit_kernel = {"kernel", nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace kavron::sim

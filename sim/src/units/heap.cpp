// The heap unit.
#include "api.h"
#include "frame.h"
#include "frame_internal.h"

namespace kavron::sim {

extern const Unit unit_heap;
const Unit unit_heap = {"heap", nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace kavron::sim

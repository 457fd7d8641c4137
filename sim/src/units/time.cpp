// The time unit.
#include "api.h"
#include "frame.h"
#include "frame_internal.h"

namespace kavron::sim {

extern const Unit unit_time;
const Unit unit_time = {"time", nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace kavron::sim

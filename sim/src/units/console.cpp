// The console unit.
#include "api.h"
#include "frame.h"
#include "frame_internal.h"

namespace kavron::sim {

extern const Unit unit_console;
const Unit unit_console = {"console", nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace kavron::sim

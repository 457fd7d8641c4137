// What the cellular unit shares with the units that answer from the same
// modem (AT commands, cell location): read in the unit's own state, so that
// every service reports one modem.  Neutral header: std types only.
#ifndef KAVRON_SIM_CELLULAR_STATE_H
#define KAVRON_SIM_CELLULAR_STATE_H

#include <cstdint>
#include <string>

namespace kavron::sim::cell {

// The serving cell that kAPI_NetworkGetCpsi reports (TAC and cell id).
void serving_cell(std::uint32_t &lac, std::uint32_t &ci);
// A modem setting (cellular_model.h), empty for one not set.
const std::string &setting(const std::string &key);
// The registration states now: +CREG and +CGREG <stat> (+CEREG is +CGREG's).
int creg_now();
int cgreg_now();

// Defined by the AT unit: the cellular unit calls it after a timeline event,
// with the states before it, for the unsolicited reports.
void registration_changed(int creg_before, int cgreg_before);

}  // namespace kavron::sim::cell

#endif

// What the cellular unit shares with the AT unit, which answers from the
// same modem: the registration states and its unsolicited reports (the
// serving cell and the modem settings are in net_units.h, for every unit).
// Neutral header: std types only.
#ifndef KAVRON_SIM_CELLULAR_STATE_H
#define KAVRON_SIM_CELLULAR_STATE_H

namespace kavron::sim::cell {

// The registration states now: +CREG and +CGREG <stat> (+CEREG is +CGREG's).
int creg_now();
int cgreg_now();

// Defined by the AT unit: the cellular unit calls it after a timeline event,
// with the states before it, for the unsolicited reports.
void registration_changed(int creg_before, int cgreg_before);

}  // namespace kavron::sim::cell

#endif

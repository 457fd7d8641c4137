// The service table record, as the platform lays it out: one array of slots
// per group, in table order.  Slot s lies at byte offset s * sizeof(void *).
//
// Private to the binding unit (the layout tests read it too); no public
// header declares it.
#ifndef KAVRON_TABLE_H
#define KAVRON_TABLE_H

extern "C" {

struct _kAPIList {
#define KV_GROUP(name, first_slot, capacity) void *name[capacity];
#include "catalogue/groups.def"
};

}  // extern "C"

#endif  // KAVRON_TABLE_H

/*
 * Records and enumerations of the ble family.
 */
#ifndef KAVRON_BLE_H
#define KAVRON_BLE_H

#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_BLE_H */

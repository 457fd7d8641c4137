/*
 * Records and enumerations of the ssl family.
 */
#ifndef KAVRON_SSL_H
#define KAVRON_SSL_H

#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_SSL_H */

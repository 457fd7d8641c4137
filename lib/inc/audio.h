/*
 * Records and enumerations of the audio family.
 */
#ifndef KAVRON_AUDIO_H
#define KAVRON_AUDIO_H

#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_AUDIO_H */

/*
 * Records and enumerations of the tts_api family.
 */
#ifndef KAVRON_TTS_API_H
#define KAVRON_TTS_API_H

#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_TTS_API_H */

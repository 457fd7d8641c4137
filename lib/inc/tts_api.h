/*
 * Text-to-speech: the playback states and the callback that reports them.
 *
 * Widths in the comments are those of the module (enumerations in the
 * smallest of 1, 2 or 4 bytes).
 */
#ifndef KAVRON_TTS_API_H
#define KAVRON_TTS_API_H

#include "enum_width.h"
#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 byte on the module. */
typedef enum KAVRON_PACKED { KV_TTS_START = 0, KV_TTS_STOP = 1, KV_TTS_STATUS_MAX = 2 } TTSStatus;

/* Told when speech starts and stops. */
typedef void (*kAPI_TTSStatussCb)(TTSStatus);

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_TTS_API_H */

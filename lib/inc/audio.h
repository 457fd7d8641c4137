/*
 * Audio playback and recording: sample rates, record paths, volume and
 * microphone gain steps, and the callbacks the audio services call back.
 *
 * Offsets and widths in the comments are those of the module (32-bit ARM,
 * AAPCS, enumerations in the smallest of 1, 2 or 4 bytes).  The pin type and
 * pin result of the power-amplifier control come from the GPIO headers.
 */
#ifndef KAVRON_AUDIO_H
#define KAVRON_AUDIO_H

#include "enum_width.h"
#include "os.h"
#include "gpio.h"
#include "module_gpio.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 byte on the module. */
typedef enum KAVRON_PACKED { SAMPLE_RATE_8K = 0, SAMPLE_RATE_16K = 1, SAMPLE_RATE_MAX = 2 } AUD_SampleRate;

/* 1 byte on the module. */
typedef enum KAVRON_PACKED { REC_PATH_LOCAL = 0, REC_PATH_MAX = 1 } AUD_RecordSrcPath;

/* 1 byte on the module. */
typedef enum KAVRON_PACKED {
    AUDIO_VOLUME_MUTE = 0,
    AUDIO_VOLUME_1 = 1,
    AUDIO_VOLUME_2 = 2,
    AUDIO_VOLUME_3 = 3,
    AUDIO_VOLUME_4 = 4,
    AUDIO_VOLUME_5 = 5,
    AUDIO_VOLUME_6 = 6,
    AUDIO_VOLUME_7 = 7,
    AUDIO_VOLUME_8 = 8,
    AUDIO_VOLUME_9 = 9,
    AUDIO_VOLUME_10 = 10,
    AUDIO_VOLUME_11 = 11
} AUD_Volume;

/* Microphone gain steps (the enumerators carry the platform's speaker-gain
 * names).  1 byte on the module. */
typedef enum KAVRON_PACKED {
    AUDIOHAL_SPK_GAIN_MUTE = 0,
    AUDIOHAL_SPK_VOL_GAIN_1 = 1,
    AUDIOHAL_SPK_VOL_GAIN_2 = 2,
    AUDIOHAL_SPK_VOL_GAIN_3 = 3,
    AUDIOHAL_SPK_VOL_GAIN_4 = 4,
    AUDIOHAL_SPK_VOL_GAIN_5 = 5,
    AUDIOHAL_SPK_VOL_GAIN_6 = 6,
    AUDIOHAL_SPK_VOL_GAIN_7 = 7
} AUD_MICGAIN;

/* Receives recorded PCM data: buffer and length in bytes. */
typedef int (*kAPI_ProcessRecordCb)(char *, int);

/* Told how many bytes of the playback buffer are free. */
typedef int (*kAPI_NotifyBufStateCb)(UINT32);

/* Told the state of a recording. */
typedef void (*kAPI_AudRecCallback)(UINT8);

/* Receives one recorded AMR frame: data and length in bytes. */
typedef void (*kAPI_GetAmrFrameCB)(const UINT8 *, UINT32);

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_AUDIO_H */

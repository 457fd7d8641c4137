// Audio, text-to-speech, LCD, camera and temp5; GNSS, cell location, AES,
// Base64, AT commands and formatted printing: every entry point holds its
// slot after binding, both names of a double-named slot included.
#include "bind_fixture.h"

namespace {

using kavron_test::BoundTable;
using kavron_test::SlotCase;

// Each KV_SLOT_CASE pairs an entry point with the service table slot it must hold after binding.
// The groups run audio, audio2, temp5, tts, lcd, cam, not in slot order, and their ranges leave
// gaps: audio takes 480 to 499 and tts 500 to 503, while audio2 starts at 665.
const SlotCase kMedia[] = {
    // audio
    KV_SLOT_CASE(kAPI_AudioPlaySampleRate, 480),
    KV_SLOT_CASE(kAPI_AudioPlay, 481),
    KV_SLOT_CASE(kAPI_AudioStop, 482),
    KV_SLOT_CASE(kAPI_AudioRecord, 483),
    KV_SLOT_CASE(kAPI_AudioPcmPlay, 484),
    KV_SLOT_CASE(kAPI_AudioPcmStop, 485),
    KV_SLOT_CASE(kAPI_AudioSetVolume, 486),
    KV_SLOT_CASE(kAPI_AudioGetVolume, 487),
    KV_SLOT_CASE(kAPI_PocInitLib, 488),
    KV_SLOT_CASE(kAPI_PocPlaySound, 489),
    KV_SLOT_CASE(kAPI_PocStopSound, 490),
    KV_SLOT_CASE(kAPI_PocGetPcmAvail, 491),
    KV_SLOT_CASE(kAPI_PocCleanBufferData, 492),
    KV_SLOT_CASE(kAPI_PocStartRecord, 493),
    KV_SLOT_CASE(kAPI_PocStopRecord, 494),
    KV_SLOT_CASE(kAPI_PocPcmRead, 495),
    KV_SLOT_CASE(kAPI_AudRec, 496),
    KV_SLOT_CASE(kAPI_AudioPlayMp3Cont, 497),
    KV_SLOT_CASE(kAPI_AudioSetPlayPath, 498),
    KV_SLOT_CASE(kAPI_AudioGetPlayPath, 499),
    // audio2
    KV_SLOT_CASE(kAPI_AudioSetMicGain, 665),
    KV_SLOT_CASE(kAPI_AudioGetMicGain, 666),
    KV_SLOT_CASE(kAPI_AudioMp3StreamPlay, 667),
    KV_SLOT_CASE(kAPI_AudioMp3StreamStop, 668),
    KV_SLOT_CASE(kAPI_AudioSetPaCtrlConfig, 669),
    KV_SLOT_CASE(kAPI_AudioAmrStreamPlay, 670),
    KV_SLOT_CASE(kAPI_AudioAmrStreamStop, 671),
    KV_SLOT_CASE(kAPI_AudioPlayAmrCont, 672),
    KV_SLOT_CASE(kAPI_AudioWavFilePlay, 673),
    KV_SLOT_CASE(kAPI_AudioStatus, 674),
    // temp5
    KV_SLOT_CASE(kAPI_AmrStreamRecord, 715),
    KV_SLOT_CASE(kAPI_AmrStopStreamRecord, 716),
    KV_SLOT_CASE(kAPI_RegisterXipTaskCb, 717),
    KV_SLOT_CASE(kAPI_CacheCleanMemory, 718),
    KV_SLOT_CASE(kAPI_AudioSetAmrRateLevel, 719),
    KV_SLOT_CASE(kAPI_GetStatisticsData, 720),
    KV_SLOT_CASE(kAPI_AudioPlayWavCont, 721),
    KV_SLOT_CASE(kAPI_RsaEncrypt, 722),
    KV_SLOT_CASE(kAPI_RsaDecrypt, 723),
    // tts
    KV_SLOT_CASE(kAPI_TTSPlay, 500),
    KV_SLOT_CASE(kAPI_TTSStop, 501),
    KV_SLOT_CASE(kAPI_TTSSetParameters, 502),
    KV_SLOT_CASE(kAPI_TTSSetStatusCallBack, 503),
    // lcd
    KV_SLOT_CASE(kAPI_LcdOpen, 595),
    KV_SLOT_CASE(kAPI_LcdWriteCmd, 596),
    KV_SLOT_CASE(kAPI_LcdWriteData, 597),
    KV_SLOT_CASE(kAPI_LcdClearScreen, 598),
    KV_SLOT_CASE(kAPI_LcdSetBrightness, 599),
    KV_SLOT_CASE(kAPI_LcdDisplayOn, 600),
    KV_SLOT_CASE(kAPI_LcdDisplayOff, 601),
    KV_SLOT_CASE(kAPI_LcdBacklightAndIOVccCtrlPin, 602),
    KV_SLOT_CASE(kAPI_LcdWrite, 603),
    KV_SLOT_CASE(kAPI_LcdWriteU16Data, 604),
    KV_SLOT_CASE(kAPI_LcdSetBLPWM, 605),
    KV_SLOT_CASE(kAPI_LcdClose, 606),
    // cam
    KV_SLOT_CASE(kAPI_CamOpen, 685),
    KV_SLOT_CASE(kAPI_CamClose, 686),
    KV_SLOT_CASE(kAPI_StartShowLCD, 687),
    KV_SLOT_CASE(kAPI_StopShowLCD, 688),
    KV_SLOT_CASE(kAPI_GetCamBuf, 689),
    KV_SLOT_CASE(kAPI_YUVtoRGBZoomOut, 690),
    KV_SLOT_CASE(kAPI_CamPinConfig, 691),
    KV_SLOT_CASE(kAPI_CamPinConfigUninstall, 692),
    KV_SLOT_CASE(kAPI_CamParaSet, 693),
    KV_SLOT_CASE(kAPI_CamOpenEx, 694),
    KV_SLOT_CASE(kAPI_CamWriteReg, 695),
    KV_SLOT_CASE(kAPI_CamMclkOnOff, 696),
    KV_SLOT_CASE(kAPI_CamGetGlobalConfig, 697),
    KV_SLOT_CASE(kAPI_CamIspsizeSet, 698),
    KV_SLOT_CASE(kAPI_CamLdoOnOff, 699),
};

// GNSS takes 160 to 178. Slots 174, 175 and 176 each appear twice, once under each of their two
// names, so both names are held to the same slot. The groups after GNSS are sparse: lbs at 510,
// aes at 515 and 516, base64 at 520 and 521, at at 525 and cLib from 545 to 548.
const SlotCase kPositioningAndUtilities[] = {
    // gnss
    KV_SLOT_CASE(kAPI_GnssPowerStatusSet, 160),
    KV_SLOT_CASE(kAPI_GnssPowerStatusGet, 161),
    KV_SLOT_CASE(kAPI_GnssApFlashSet, 162),
    KV_SLOT_CASE(kAPI_GnssApFlashGet, 163),
    KV_SLOT_CASE(kAPI_GnssNmeaDataGet, 164),
    KV_SLOT_CASE(kAPI_GnssStartMode, 165),
    KV_SLOT_CASE(kAPI_GnssBaudRateSet, 166),
    KV_SLOT_CASE(kAPI_GnssBaudRateGet, 167),
    KV_SLOT_CASE(kAPI_GnssModeSet, 168),
    KV_SLOT_CASE(kAPI_GnssModeGet, 169),
    KV_SLOT_CASE(kAPI_GnssNmeaRateSet, 170),
    KV_SLOT_CASE(kAPI_GnssNmeaRateGet, 171),
    KV_SLOT_CASE(kAPI_GnssNmeaSentenceSet, 172),
    KV_SLOT_CASE(kAPI_GnssNmeaSentenceGet, 173),
    KV_SLOT_CASE(kAPI_GPSInfoGet, 174),
    KV_SLOT_CASE(kAPI_GpsInfoGet, 174),
    KV_SLOT_CASE(kAPI_GNSSInfoGet, 175),
    KV_SLOT_CASE(kAPI_GnssInfoGet, 175),
    KV_SLOT_CASE(kAPI_SendCmd2GNSS, 176),
    KV_SLOT_CASE(kAPI_SendCmd2Gnss, 176),
    KV_SLOT_CASE(kAPI_AGPS, 177),
    KV_SLOT_CASE(kAPI_GnssAgpsSeviceOpen, 178),
    // lbs
    KV_SLOT_CASE(kAPI_LocGet, 510),
    // aes
    KV_SLOT_CASE(kAPI_AesEncrypt, 515),
    KV_SLOT_CASE(kAPI_AesDecrypt, 516),
    // base64
    KV_SLOT_CASE(kAPI_Base64Encode, 520),
    KV_SLOT_CASE(kAPI_Base64Decode, 521),
    // at
    KV_SLOT_CASE(kAPI_AtSend, 525),
    // cLib
    KV_SLOT_CASE(kAPI_Snprintf, 545),
    KV_SLOT_CASE(kAPI_Sprintf, 546),
    KV_SLOT_CASE(kAPI_Vsnprintf, 547),
    KV_SLOT_CASE(kAPI_sscanf, 548),
};

// A single test runs expect_slots over all 70 entries of kMedia. The camera, LCD and temp5 numbers
// here are the same ones media_calls_test.cpp stores its fakes at.
TEST_F(BoundTable, MediaDisplayAndCameraEntryPointsHoldTheirSlots) { expect_slots(kMedia); }

// The same check runs over the 32 entries of the positioning and utility table, with the doubled
// GNSS names included.
TEST_F(BoundTable, PositioningSecurityAndUtilityEntryPointsHoldTheirSlots) { expect_slots(kPositioningAndUtilities); }

}  // namespace

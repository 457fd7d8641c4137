// The function type of every audio, text-to-speech, LCD, camera, temp5,
// GNSS, cell-location, AES, Base64, AT and formatted-printing entry point,
// and the callback types those services take, checked at compile time: a
// wrong argument or result type is a wrong call on the module even when the
// slot is right.
#include <type_traits>

#include "api.h"
#include "entry_types.h"

// Callback types.
KV_EXPECT_FUNCTION_TYPE(kAPI_ProcessRecordCb, int, (char *, int));
// kAPI_NotifyBufStateCb must be exactly a function taking one UINT32 and returning int.
// kAPI_PocInitLib, checked below, takes a value of this type.
KV_EXPECT_FUNCTION_TYPE(kAPI_NotifyBufStateCb, int, (UINT32));
// The audio record callback returns nothing and takes a single UINT8. kAPI_AudRec receives a value
// of this type as its last argument.
KV_EXPECT_FUNCTION_TYPE(kAPI_AudRecCallback, void, (UINT8));
// The AMR frame callback gets a read-only byte pointer and a UINT32. A parameter that loses its
// const, or a length of another width, fails here even where a cast at the call site would still
// compile.
KV_EXPECT_FUNCTION_TYPE(kAPI_GetAmrFrameCB, void, (const UINT8 *, UINT32));
// kAPI_TTSStatussCb takes the TTSStatus enumeration by value. kAPI_TTSSetStatusCallBack installs a
// callback of this type.
KV_EXPECT_FUNCTION_TYPE(kAPI_TTSStatussCb, void, (TTSStatus));
// CamBufferHandle returns void and takes an untyped pointer. kAPI_GetCamBuf takes one as its
// second argument.
KV_EXPECT_FUNCTION_TYPE(CamBufferHandle, void, (void *));

// Aliases of other types.
static_assert(std::is_same<KV_SPI_LCD_CLK_E, enum KV_SPI_LCD_CLK_ENUM>::value, "KV_SPI_LCD_CLK_E");
// kv_spi_lcd_write_t must be the struct itself, not a pointer to it, so init_para below is a
// single level of pointer.
static_assert(std::is_same<kv_spi_lcd_write_t, struct kv_spi_lcd_write_struct>::value, "kv_spi_lcd_write_t");
// The cell-location return code is the same type as KV_lbs_err_e, so values of either compare and
// return without conversion. kAPI_LocGet returns this alias.
static_assert(std::is_same<KV_LBS_RETURNCODE, KV_lbs_err_e>::value, "KV_LBS_RETURNCODE");

// Members of the records that are themselves typed pointers.
static_assert(std::is_same<decltype(kv_lcd_data_t::init_para), kv_spi_lcd_write_t *>::value, "init_para");
// spi_clk is held as the clock enumeration alias checked above, not as a plain integer.
static_assert(std::is_same<decltype(kv_lcd_data_t::spi_clk), KV_SPI_LCD_CLK_E>::value, "spi_clk");
// tab points to const register-value records, so nothing can write to the sensor table through it.
static_assert(std::is_same<decltype(cam_sensor_regs::tab), const struct cam_regval_tab *>::value, "tab");
// Resolution properties, banding and I2C register length are each held as their own enumeration,
// not as int.
static_assert(std::is_same<decltype(cam_resolution::prop), enum cam_sensor_res_prop>::value, "prop");
static_assert(std::is_same<decltype(cam_sensor_aec::banding), enum cam_band>::value, "banding");
static_assert(std::is_same<decltype(cam_i2c_attr::reg_len), enum cam_i2c_len>::value, "reg_len");
// ops and res link the camera data record to its operations table and its resolution record.
// kv_cam_ctrl_t in turn points at the camera data record, which is also what kAPI_CamOpenEx takes.
static_assert(std::is_same<decltype(kv_cam_data_t::ops), struct cam_sensor_spec_ops *>::value, "ops");
static_assert(std::is_same<decltype(kv_cam_data_t::res), struct cam_resolution *>::value, "res");
static_assert(std::is_same<decltype(kv_cam_ctrl_t::sensor_data), kv_cam_data_t *>::value, "sensor_data");
// Each ops member is checked as a complete pointer-to-function type, so a changed parameter list
// or result breaks the build rather than the call.
static_assert(std::is_same<decltype(cam_sensor_spec_ops::get_pixel_rate), int (*)(void)>::value, "get_pixel_rate");
static_assert(std::is_same<decltype(cam_sensor_spec_ops::s_power), int (*)(int)>::value, "s_power");
// ata_open takes a pointer to the sensor's ata record.
static_assert(
    std::is_same<decltype(cam_sensor_spec_ops::ata_open), int (*)(struct cam_sensor_ata *)>::value, "ata_open");
// update_aec takes a pointer to the same AEC record whose banding field is checked above.
static_assert(
    std::is_same<decltype(cam_sensor_spec_ops::update_aec), int (*)(struct cam_sensor_aec *)>::value, "update_aec");
// set_mirror takes the control record kv_cam_ctrl_t and an unsigned short.
static_assert(std::is_same<decltype(cam_sensor_spec_ops::set_mirror), int (*)(kv_cam_ctrl_t *, unsigned short)>::value,
    "set_mirror");

// Entry points, group by group.
// audio
KV_EXPECT_ENTRY_TYPE(kAPI_AudioPlaySampleRate, _kAPI_AudioPlaySampleRate, BOOL, (AUD_SampleRate));
// Each entry check names the entry variable, the pointer type it must have, and the result and
// parameters of that type. Here that is a char pointer followed by two BOOL flags.
KV_EXPECT_ENTRY_TYPE(kAPI_AudioPlay, _kAPI_AudioPlay, BOOL, (char *, BOOL, BOOL));
KV_EXPECT_ENTRY_TYPE(kAPI_AudioStop, _kAPI_AudioStop, BOOL, (void));
// The record-source enumeration sits between a BOOL and a char pointer, so any reordering of these
// parameters fails here.
KV_EXPECT_ENTRY_TYPE(kAPI_AudioRecord, _kAPI_AudioRecord, BOOL, (BOOL, AUD_RecordSrcPath, char *));
KV_EXPECT_ENTRY_TYPE(kAPI_AudioPcmPlay, _kAPI_AudioPcmPlay, BOOL, (char *, UINT32, BOOL));
KV_EXPECT_ENTRY_TYPE(kAPI_AudioPcmStop, _kAPI_AudioPcmStop, BOOL, (void));
// SetVolume takes and GetVolume returns the same AUD_Volume, so a value that is read can be
// written back without conversion.
KV_EXPECT_ENTRY_TYPE(kAPI_AudioSetVolume, _kAPI_AudioSetVolume, void, (AUD_Volume));
KV_EXPECT_ENTRY_TYPE(kAPI_AudioGetVolume, _kAPI_AudioGetVolume, AUD_Volume, (void));
// The Poc entries all return int. PocInitLib takes the buffer-state callback type checked at the
// top of the file.
KV_EXPECT_ENTRY_TYPE(kAPI_PocInitLib, _kAPI_PocInitLib, int, (kAPI_NotifyBufStateCb));
KV_EXPECT_ENTRY_TYPE(kAPI_PocPlaySound, _kAPI_PocPlaySound, int, (const char *, int));
KV_EXPECT_ENTRY_TYPE(kAPI_PocStopSound, _kAPI_PocStopSound, int, (void));
KV_EXPECT_ENTRY_TYPE(kAPI_PocGetPcmAvail, _kAPI_PocGetPcmAvail, int, (void));
KV_EXPECT_ENTRY_TYPE(kAPI_PocCleanBufferData, _kAPI_PocCleanBufferData, int, (void));
// PocStartRecord takes the record callback followed by an int.
KV_EXPECT_ENTRY_TYPE(kAPI_PocStartRecord, _kAPI_PocStartRecord, int, (kAPI_ProcessRecordCb, int));
KV_EXPECT_ENTRY_TYPE(kAPI_PocStopRecord, _kAPI_PocStopRecord, int, (void));
KV_EXPECT_ENTRY_TYPE(kAPI_PocPcmRead, _kAPI_PocPcmRead, int, (char *, int));
KV_EXPECT_ENTRY_TYPE(kAPI_AudRec, _kAPI_AudRec, int, (UINT8, char *, UINT8, kAPI_AudRecCallback));
// Mp3Cont has the same (char *, BOOL, BOOL) type as AudioPlay, so these checks alone cannot tell
// the two apart.
KV_EXPECT_ENTRY_TYPE(kAPI_AudioPlayMp3Cont, _kAPI_AudioPlayMp3Cont, BOOL, (char *, BOOL, BOOL));
KV_EXPECT_ENTRY_TYPE(kAPI_AudioSetPlayPath, _kAPI_AudioSetPlayPath, BOOL, (UINT8));
// The play path is set as a UINT8 and read back as a UINT8.
KV_EXPECT_ENTRY_TYPE(kAPI_AudioGetPlayPath, _kAPI_AudioGetPlayPath, UINT8, (void));
// audio2
KV_EXPECT_ENTRY_TYPE(kAPI_AudioSetMicGain, _kAPI_AudioSetMicGain, void, (UINT32));
KV_EXPECT_ENTRY_TYPE(kAPI_AudioGetMicGain, _kAPI_AudioGetMicGain, AUD_MICGAIN, (void));
KV_EXPECT_ENTRY_TYPE(kAPI_AudioMp3StreamPlay, _kAPI_AudioMp3StreamPlay, BOOL, (char *, UINT32, BOOL));
KV_EXPECT_ENTRY_TYPE(kAPI_AudioMp3StreamStop, _kAPI_AudioMp3StreamStop, BOOL, (void));
// The power-amplifier control takes a module GPIO number and a UINT8, and reports through the GPIO
// return code.
KV_EXPECT_ENTRY_TYPE(
    kAPI_AudioSetPaCtrlConfig, _kAPI_AudioSetPaCtrlConfig, KV_GPIOReturnCode, (KV_Module_GPIONumbers, UINT8));
KV_EXPECT_ENTRY_TYPE(kAPI_AudioAmrStreamPlay, _kAPI_AudioAmrStreamPlay, BOOL, (char *, UINT32, BOOL));
KV_EXPECT_ENTRY_TYPE(kAPI_AudioAmrStreamStop, _kAPI_AudioAmrStreamStop, BOOL, (void));
// AmrCont and WavFilePlay both take (char *, BOOL), one flag fewer than Mp3Cont.
KV_EXPECT_ENTRY_TYPE(kAPI_AudioPlayAmrCont, _kAPI_AudioPlayAmrCont, BOOL, (char *, BOOL));
KV_EXPECT_ENTRY_TYPE(kAPI_AudioWavFilePlay, _kAPI_AudioWavFilePlay, BOOL, (char *, BOOL));
KV_EXPECT_ENTRY_TYPE(kAPI_AudioStatus, _kAPI_AudioStatus, UINT8, (void));
// temp5
KV_EXPECT_ENTRY_TYPE(kAPI_AmrStreamRecord, _kAPI_AmrStreamRecord, BOOL, (kAPI_GetAmrFrameCB));
KV_EXPECT_ENTRY_TYPE(kAPI_AmrStopStreamRecord, _kAPI_AmrStopStreamRecord, BOOL, (void));
// Both callbacks are written as plain void(void) function pointers, so a hook with any other
// signature fails.
KV_EXPECT_ENTRY_TYPE(kAPI_RegisterXipTaskCb, _kAPI_RegisterXipTaskCb, int, (UINT8, void (*)(void), void (*)(void)));
KV_EXPECT_ENTRY_TYPE(kAPI_CacheCleanMemory, _kAPI_CacheCleanMemory, void, (void *, unsigned int));
KV_EXPECT_ENTRY_TYPE(kAPI_AudioSetAmrRateLevel, _kAPI_AudioSetAmrRateLevel, void, (int));
// The statistics query takes a pointer to a KVstatisticsData record and returns int.
KV_EXPECT_ENTRY_TYPE(kAPI_GetStatisticsData, _kAPI_GetStatisticsData, int, (KVstatisticsData *));
KV_EXPECT_ENTRY_TYPE(kAPI_AudioPlayWavCont, _kAPI_AudioPlayWavCont, BOOL, (char *, BOOL));
// RsaEncrypt takes four parameters. RsaDecrypt takes five, one of them an int *, so the two types
// differ.
KV_EXPECT_ENTRY_TYPE(kAPI_RsaEncrypt, _kAPI_RsaEncrypt, int, (char *, const char *, int, const char *));
KV_EXPECT_ENTRY_TYPE(kAPI_RsaDecrypt, _kAPI_RsaDecrypt, int, (char *, int, const char *, int *, const char *));
// tts
KV_EXPECT_ENTRY_TYPE(kAPI_TTSPlay, _kAPI_TTSPlay, BOOL, (UINT8, char *, UINT8));
KV_EXPECT_ENTRY_TYPE(kAPI_TTSStop, _kAPI_TTSStop, BOOL, (void));
// The TTS parameter setter takes five separate UINT8 values.
KV_EXPECT_ENTRY_TYPE(kAPI_TTSSetParameters, _kAPI_TTSSetParameters, BOOL, (UINT8, UINT8, UINT8, UINT8, UINT8));
KV_EXPECT_ENTRY_TYPE(kAPI_TTSSetStatusCallBack, _kAPI_TTSSetStatusCallBack, void, (kAPI_TTSStatussCb));
// lcd
KV_EXPECT_ENTRY_TYPE(kAPI_LcdOpen, _kAPI_LcdOpen, INT8, (kv_lcd_data_t *));
KV_EXPECT_ENTRY_TYPE(kAPI_LcdWriteCmd, _kAPI_LcdWriteCmd, INT8, (unsigned int));
KV_EXPECT_ENTRY_TYPE(kAPI_LcdWriteData, _kAPI_LcdWriteData, INT8, (unsigned char *, unsigned int));
KV_EXPECT_ENTRY_TYPE(kAPI_LcdClearScreen, _kAPI_LcdClearScreen, INT8, (unsigned short *));
KV_EXPECT_ENTRY_TYPE(kAPI_LcdSetBrightness, _kAPI_LcdSetBrightness, INT8, (unsigned int));
KV_EXPECT_ENTRY_TYPE(kAPI_LcdDisplayOn, _kAPI_LcdDisplayOn, INT8, (void));
KV_EXPECT_ENTRY_TYPE(kAPI_LcdDisplayOff, _kAPI_LcdDisplayOff, INT8, (void));
// The backlight control takes two module GPIO numbers and returns nothing.
KV_EXPECT_ENTRY_TYPE(kAPI_LcdBacklightAndIOVccCtrlPin, _kAPI_LcdBacklightAndIOVccCtrlPin, void,
    (KV_Module_GPIONumbers, KV_Module_GPIONumbers));
// LcdWrite takes a byte buffer and four unsigned short values.
KV_EXPECT_ENTRY_TYPE(kAPI_LcdWrite, _kAPI_LcdWrite, INT8,
    (unsigned char *, unsigned short, unsigned short, unsigned short, unsigned short));
// kAPI_LcdWriteU16Data is checked against _kAPI_LcdWriteData, the pointer type of
// kAPI_LcdWriteData, so both take (unsigned char *, unsigned int).
KV_EXPECT_ENTRY_TYPE(kAPI_LcdWriteU16Data, _kAPI_LcdWriteData, INT8, (unsigned char *, unsigned int));
KV_EXPECT_ENTRY_TYPE(kAPI_LcdSetBLPWM, _kAPI_LcdSetBLPWM, INT8, (unsigned int));
KV_EXPECT_ENTRY_TYPE(kAPI_LcdClose, _kAPI_LcdClose, void, (void));
// cam
KV_EXPECT_ENTRY_TYPE(kAPI_CamOpen, _kAPI_CamOpen, int, (void));
KV_EXPECT_ENTRY_TYPE(kAPI_CamClose, _kAPI_CamClose, int, (void));
KV_EXPECT_ENTRY_TYPE(kAPI_StartShowLCD, _kAPI_StartShowLCD, int, (void));
KV_EXPECT_ENTRY_TYPE(kAPI_StopShowLCD, _kAPI_StopShowLCD, int, (void));
KV_EXPECT_ENTRY_TYPE(kAPI_GetCamBuf, _kAPI_GetCamBuf, int, (int, CamBufferHandle));
// The YUV conversion takes six parameters: an unsigned short pointer, two unsigned ints, a char
// pointer, then two more unsigned ints.
KV_EXPECT_ENTRY_TYPE(kAPI_YUVtoRGBZoomOut, _kAPI_YUVtoRGBZoomOut, int,
    (unsigned short *, unsigned int, unsigned int, char *, unsigned int, unsigned int));
KV_EXPECT_ENTRY_TYPE(kAPI_CamPinConfig, _kAPI_CamPinConfig, void, (cam_user_pin_t *));
KV_EXPECT_ENTRY_TYPE(kAPI_CamPinConfigUninstall, _kAPI_CamPinConfigUninstall, void, (void));
// CamParaSet takes an unsigned char and an untyped pointer, so the pointed-to type is not checked
// here.
KV_EXPECT_ENTRY_TYPE(kAPI_CamParaSet, _kAPI_CamParaSet, int, (unsigned char, void *));
KV_EXPECT_ENTRY_TYPE(kAPI_CamOpenEx, _kAPI_CamOpenEx, int, (kv_cam_data_t *));
KV_EXPECT_ENTRY_TYPE(
    kAPI_CamWriteReg, _kAPI_CamWriteReg, int, (const struct cam_i2c_attr *, unsigned int, unsigned int));
KV_EXPECT_ENTRY_TYPE(kAPI_CamMclkOnOff, _kAPI_CamMclkOnOff, void, (int));
// The global camera configuration comes back as a pointer to kv_cam_global_config_t.
KV_EXPECT_ENTRY_TYPE(kAPI_CamGetGlobalConfig, _kAPI_CamGetGlobalConfig, kv_cam_global_config_t *, (void));
KV_EXPECT_ENTRY_TYPE(
    kAPI_CamIspsizeSet, _kAPI_CamIspsizeSet, void, (unsigned short, unsigned short, unsigned short, unsigned short));
// The LDO switch takes an int and the cam_ldo_chl enumeration.
KV_EXPECT_ENTRY_TYPE(kAPI_CamLdoOnOff, _kAPI_CamLdoOnOff, void, (int, enum cam_ldo_chl));
// gnss
KV_EXPECT_ENTRY_TYPE(kAPI_GnssPowerStatusSet, _kAPI_GnssPowerStatusSet, KV_Gnss_Return_Code, (KV_Gnss_Power_Status));
KV_EXPECT_ENTRY_TYPE(kAPI_GnssPowerStatusGet, _kAPI_GnssPowerStatusGet, KV_Gnss_Power_Status, (void));
KV_EXPECT_ENTRY_TYPE(kAPI_GnssApFlashSet, _kAPI_GnssApFlashSet, KV_Gnss_Return_Code, (KV_Gnss_Ap_Flash_Status));
KV_EXPECT_ENTRY_TYPE(kAPI_GnssApFlashGet, _kAPI_GnssApFlashGet, KV_Gnss_Ap_Flash_Status, (void));
KV_EXPECT_ENTRY_TYPE(
    kAPI_GnssNmeaDataGet, _kAPI_GnssNmeaDataGet, KV_Gnss_Return_Code, (KV_Gnss_Output_Control, KV_Gnss_Nmea_Data_Get));
KV_EXPECT_ENTRY_TYPE(kAPI_GnssStartMode, _kAPI_GnssStartMode, KV_Gnss_Return_Code, (KV_Gnss_Start_Mode));
KV_EXPECT_ENTRY_TYPE(kAPI_GnssBaudRateSet, _kAPI_GnssBaudRateSet, KV_Gnss_Return_Code, (KV_Gnss_Baud_Rate));
KV_EXPECT_ENTRY_TYPE(kAPI_GnssBaudRateGet, _kAPI_GnssBaudRateGet, KV_Gnss_Baud_Rate, (void));
KV_EXPECT_ENTRY_TYPE(kAPI_GnssModeSet, _kAPI_GnssModeSet, KV_Gnss_Return_Code, (KV_Gnss_Mode));
KV_EXPECT_ENTRY_TYPE(kAPI_GnssModeGet, _kAPI_GnssModeGet, KV_Gnss_Mode, (void));
KV_EXPECT_ENTRY_TYPE(kAPI_GnssNmeaRateSet, _kAPI_GnssNmeaRateSet, KV_Gnss_Return_Code, (KV_Gnss_Nmea_Rate));
KV_EXPECT_ENTRY_TYPE(kAPI_GnssNmeaRateGet, _kAPI_GnssNmeaRateGet, KV_Gnss_Nmea_Rate, (void));
// Unlike the other pairs, the sentence setter takes an unsigned short while the getter returns a
// UINT8 pointer.
KV_EXPECT_ENTRY_TYPE(kAPI_GnssNmeaSentenceSet, _kAPI_GnssNmeaSentenceSet, KV_Gnss_Return_Code, (unsigned short));
KV_EXPECT_ENTRY_TYPE(kAPI_GnssNmeaSentenceGet, _kAPI_GnssNmeaSentenceGet, UINT8 *, (void));
// The info query has four spellings and the command send has two. Each spelling has its own
// variable and pointer type. All four info forms take one UINT8.
KV_EXPECT_ENTRY_TYPE(kAPI_GPSInfoGet, _kAPI_GPSInfoGet, KV_Gnss_Return_Code, (UINT8));
KV_EXPECT_ENTRY_TYPE(kAPI_GpsInfoGet, _kAPI_GpsInfoGet, KV_Gnss_Return_Code, (UINT8));
KV_EXPECT_ENTRY_TYPE(kAPI_GNSSInfoGet, _kAPI_GNSSInfoGet, KV_Gnss_Return_Code, (UINT8));
KV_EXPECT_ENTRY_TYPE(kAPI_GnssInfoGet, _kAPI_GnssInfoGet, KV_Gnss_Return_Code, (UINT8));
KV_EXPECT_ENTRY_TYPE(kAPI_SendCmd2GNSS, _kAPI_SendCmd2GNSS, KV_Gnss_Return_Code, (char *));
KV_EXPECT_ENTRY_TYPE(kAPI_SendCmd2Gnss, _kAPI_SendCmd2Gnss, KV_Gnss_Return_Code, (char *));
KV_EXPECT_ENTRY_TYPE(kAPI_AGPS, _kAPI_AGPS, KV_Gnss_Return_Code, (void));
KV_EXPECT_ENTRY_TYPE(kAPI_GnssAgpsSeviceOpen, _kAPI_GnssAgpsSeviceOpen, KV_Gnss_Return_Code, (void));
// lbs
KV_EXPECT_ENTRY_TYPE(kAPI_LocGet, _kAPI_LocGet, KV_LBS_RETURNCODE, (int, kMsgQRef, int));
// aes
KV_EXPECT_ENTRY_TYPE(kAPI_AesEncrypt, _kAPI_AesEncrypt, INT32, (const UINT8 *, UINT32, const UINT8 *, UINT8 *));
KV_EXPECT_ENTRY_TYPE(kAPI_AesDecrypt, _kAPI_AesDecrypt, INT32, (const UINT8 *, UINT32, const UINT8 *, UINT8 *));
// base64
KV_EXPECT_ENTRY_TYPE(kAPI_Base64Encode, _kAPI_Base64Encode, INT32, (UINT8 *, INT32, INT32 *, const UINT8 *, INT32));
KV_EXPECT_ENTRY_TYPE(kAPI_Base64Decode, _kAPI_Base64Decode, INT32, (UINT8 *, INT32, INT32 *, const UINT8 *, INT32));
// at
KV_EXPECT_ENTRY_TYPE(kAPI_AtSend, _kAPI_AtSend, BOOL, (void *, UINT32));
// cLib
KV_EXPECT_ENTRY_TYPE(kAPI_Snprintf, _kAPI_Snprintf, int, (char *, int, const char *, ...));
KV_EXPECT_ENTRY_TYPE(kAPI_Sprintf, _kAPI_Sprintf, int, (char *, const char *, ...));
// Vsnprintf takes its size as a UINT32 and its arguments as a va_list, where Snprintf takes an int
// and ....
KV_EXPECT_ENTRY_TYPE(kAPI_Vsnprintf, _kAPI_Vsnprintf, int, (char *, UINT32, const char *, va_list));
// The sscanf source parameter is char *, not const char *.
KV_EXPECT_ENTRY_TYPE(kAPI_sscanf, _kAPI_sscanf, int, (char *, const char *, ...));

// Audio, text-to-speech, LCD and camera records and enumerations, as the
// module lays them out.
#include <type_traits>

#include "layout_check.h"
#include "audio.h"
#include "tts_api.h"
#include "lcd.h"
#include "cam.h"

// The LCD clock needs 16 bits without a sign: 52000 does not fit in a short.
static_assert(
    std::is_unsigned<std::underlying_type<KV_SPI_LCD_CLK_ENUM>::type>::value, "KV_SPI_LCD_CLK_ENUM is not unsigned");

// This unit checks only offsets, not member types, so a field changed to another type of the same
// width still passes. The one-byte sizes rely on packed enumerations, and each _MAX enumerator
// equals the count of entries before it.
KV_CHECK_SIZE(AUD_SampleRate, 1);
KV_CHECK_VALUE(SAMPLE_RATE_8K, 0);
KV_CHECK_VALUE(SAMPLE_RATE_16K, 1);
KV_CHECK_VALUE(SAMPLE_RATE_MAX, 2);

KV_CHECK_SIZE(AUD_RecordSrcPath, 1);
KV_CHECK_VALUE(REC_PATH_LOCAL, 0);
KV_CHECK_VALUE(REC_PATH_MAX, 1);

// Mute is 0, and the steps 1 to 11 follow it with no gaps.
KV_CHECK_SIZE(AUD_Volume, 1);
KV_CHECK_VALUE(AUDIO_VOLUME_MUTE, 0);
KV_CHECK_VALUE(AUDIO_VOLUME_1, 1);
KV_CHECK_VALUE(AUDIO_VOLUME_2, 2);
KV_CHECK_VALUE(AUDIO_VOLUME_3, 3);
KV_CHECK_VALUE(AUDIO_VOLUME_4, 4);
KV_CHECK_VALUE(AUDIO_VOLUME_5, 5);
KV_CHECK_VALUE(AUDIO_VOLUME_6, 6);
KV_CHECK_VALUE(AUDIO_VOLUME_7, 7);
KV_CHECK_VALUE(AUDIO_VOLUME_8, 8);
KV_CHECK_VALUE(AUDIO_VOLUME_9, 9);
KV_CHECK_VALUE(AUDIO_VOLUME_10, 10);
KV_CHECK_VALUE(AUDIO_VOLUME_11, 11);

KV_CHECK_SIZE(AUD_MICGAIN, 1);
// Mute is 0 and the gains run from 1 to 7: eight values in one byte.
KV_CHECK_VALUE(AUDIOHAL_SPK_GAIN_MUTE, 0);
KV_CHECK_VALUE(AUDIOHAL_SPK_VOL_GAIN_1, 1);
KV_CHECK_VALUE(AUDIOHAL_SPK_VOL_GAIN_2, 2);
KV_CHECK_VALUE(AUDIOHAL_SPK_VOL_GAIN_3, 3);
KV_CHECK_VALUE(AUDIOHAL_SPK_VOL_GAIN_4, 4);
KV_CHECK_VALUE(AUDIOHAL_SPK_VOL_GAIN_5, 5);
KV_CHECK_VALUE(AUDIOHAL_SPK_VOL_GAIN_6, 6);
KV_CHECK_VALUE(AUDIOHAL_SPK_VOL_GAIN_7, 7);

KV_CHECK_SIZE(TTSStatus, 1);
KV_CHECK_VALUE(KV_TTS_START, 0);
KV_CHECK_VALUE(KV_TTS_STOP, 1);
KV_CHECK_VALUE(KV_TTS_STATUS_MAX, 2);

// Two bytes, with the unsigned underlying type asserted above. 52000 is above 32767, the largest
// signed 16-bit value, and below 65535.
KV_CHECK_SIZE(KV_SPI_LCD_CLK_ENUM, 2);
KV_CHECK_VALUE(KV_SPI_LCD_CLK_6_5M, 6500);
KV_CHECK_VALUE(KV_SPI_LCD_CLK_10M, 10400);
KV_CHECK_VALUE(KV_SPI_LCD_CLK_13M, 13000);
KV_CHECK_VALUE(KV_SPI_LCD_CLK_26M, 26000);
KV_CHECK_VALUE(KV_SPI_LCD_CLK_52M, 52000);

KV_CHECK_SIZE(kv_spi_lcd_write_struct, 3);
// Three fields of one byte each, with no padding between them.
KV_CHECK_OFFSET(kv_spi_lcd_write_struct, type, 0);
KV_CHECK_OFFSET(kv_spi_lcd_write_struct, value, 1);
KV_CHECK_OFFSET(kv_spi_lcd_write_struct, data_length, 2);

KV_CHECK_SIZE(kv_lcd_data_t, 36);
// The offsets bound some widths. te_signal and each field from format to data_lane can take at
// most two bytes. spi_clk has the two bytes from 18 to 20, the same width as KV_SPI_LCD_CLK_ENUM.
KV_CHECK_OFFSET(kv_lcd_data_t, init_para, 0);
KV_CHECK_OFFSET(kv_lcd_data_t, init_para_len, 4);
KV_CHECK_OFFSET(kv_lcd_data_t, width, 8);
KV_CHECK_OFFSET(kv_lcd_data_t, height, 12);
KV_CHECK_OFFSET(kv_lcd_data_t, te_signal, 16);
KV_CHECK_OFFSET(kv_lcd_data_t, spi_clk, 18);
KV_CHECK_OFFSET(kv_lcd_data_t, lcd_id, 20);
KV_CHECK_OFFSET(kv_lcd_data_t, format, 24);
KV_CHECK_OFFSET(kv_lcd_data_t, sample_edge, 26);
KV_CHECK_OFFSET(kv_lcd_data_t, endian, 28);
KV_CHECK_OFFSET(kv_lcd_data_t, data_lane, 30);
KV_CHECK_OFFSET(kv_lcd_data_t, line_num, 32);

KV_CHECK_SIZE(cam_user_pin_t, 4);
KV_CHECK_OFFSET(cam_user_pin_t, pin_pwdn, 0);
KV_CHECK_OFFSET(cam_user_pin_t, pin_rst, 1);
KV_CHECK_OFFSET(cam_user_pin_t, pin_iovdd, 2);
KV_CHECK_OFFSET(cam_user_pin_t, pin_avdd, 3);

KV_CHECK_SIZE(cam_ldo_chl, 1);
KV_CHECK_VALUE(KV_CAM_AVDD, 0);
KV_CHECK_VALUE(KV_CAM_IOVDD, 1);
KV_CHECK_VALUE(KV_CAM_DVDD, 2);

KV_CHECK_SIZE(cam_i2c_len, 1);
KV_CHECK_VALUE(KV_I2C_8BIT, 0);
KV_CHECK_VALUE(KV_I2C_16BIT, 1);
KV_CHECK_VALUE(KV_I2C_32BIT, 2);

KV_CHECK_SIZE(cam_sensor_res_prop, 1);
KV_CHECK_VALUE(KV_SENSOR_RES_BINING1, 0);
KV_CHECK_VALUE(KV_SENSOR_RES_BINING2, 1);
KV_CHECK_VALUE(KV_SENSOR_RES_CROPPED, 2);
KV_CHECK_VALUE(KV_SENSOR_RES_MAX, 3);

KV_CHECK_SIZE(cam_band, 1);
KV_CHECK_VALUE(KV_BANDING_50HZ, 0);
KV_CHECK_VALUE(KV_BANDING_60HZ, 1);
KV_CHECK_VALUE(KV_BANDING_AUTO, 2);

KV_CHECK_SIZE(cam_regval_tab, 6);
// Three fields two bytes apart give 6 with no tail padding, so none of them is aligned to more
// than two bytes.
KV_CHECK_OFFSET(cam_regval_tab, reg, 0);
KV_CHECK_OFFSET(cam_regval_tab, val, 2);
KV_CHECK_OFFSET(cam_regval_tab, mask, 4);

KV_CHECK_SIZE(cam_i2c_attr, 3);
// Three single-byte fields with no padding.
KV_CHECK_OFFSET(cam_i2c_attr, reg_len, 0);
KV_CHECK_OFFSET(cam_i2c_attr, val_len, 1);
KV_CHECK_OFFSET(cam_i2c_attr, addr, 2);

KV_CHECK_SIZE(cam_sensor_regs, 8);
KV_CHECK_OFFSET(cam_sensor_regs, tab, 0);
KV_CHECK_OFFSET(cam_sensor_regs, num, 4);

KV_CHECK_SIZE(cam_resolution, 32);
// mbus_code can take only the two bytes from 4 to 6, and max_fps and min_fps one byte each. prop
// fills the byte at 22, and regs takes the last eight bytes, 24 to 32, which is the size of
// cam_sensor_regs.
KV_CHECK_OFFSET(cam_resolution, sensor_out_format, 0);
KV_CHECK_OFFSET(cam_resolution, mbus_code, 4);
KV_CHECK_OFFSET(cam_resolution, width, 6);
KV_CHECK_OFFSET(cam_resolution, height, 8);
KV_CHECK_OFFSET(cam_resolution, hts, 12);
KV_CHECK_OFFSET(cam_resolution, min_vts, 16);
KV_CHECK_OFFSET(cam_resolution, max_fps, 20);
KV_CHECK_OFFSET(cam_resolution, min_fps, 21);
KV_CHECK_OFFSET(cam_resolution, prop, 22);
KV_CHECK_OFFSET(cam_resolution, regs, 24);

KV_CHECK_SIZE(cam_sensor_ata, 8);
// on has four bytes before read_crc_value, as its own width or as padding.
KV_CHECK_OFFSET(cam_sensor_ata, on, 0);
KV_CHECK_OFFSET(cam_sensor_ata, read_crc_value, 4);

KV_CHECK_SIZE(cam_sensor_aec, 32);
// Eight members four bytes apart: 8 × 4 = 32.
KV_CHECK_OFFSET(cam_sensor_aec, exp_high, 0);
KV_CHECK_OFFSET(cam_sensor_aec, exp_low, 4);
KV_CHECK_OFFSET(cam_sensor_aec, gain, 8);
KV_CHECK_OFFSET(cam_sensor_aec, aec_en, 12);
KV_CHECK_OFFSET(cam_sensor_aec, min_fps, 16);
KV_CHECK_OFFSET(cam_sensor_aec, max_fps, 20);
KV_CHECK_OFFSET(cam_sensor_aec, banding, 24);
KV_CHECK_OFFSET(cam_sensor_aec, sensor_out_yuv, 28);

KV_CHECK_SIZE(kv_cam_data_t, 72);
// id spans the eight bytes from 20 to 28, and streamon and streamoff take eight bytes each.
// lane_num and spi_sdr take one byte each, and spi_crc has the two bytes from 58 up to reset_delay
// at 60.
KV_CHECK_OFFSET(kv_cam_data_t, name, 0);
KV_CHECK_OFFSET(kv_cam_data_t, ops, 4);
KV_CHECK_OFFSET(kv_cam_data_t, position, 8);
KV_CHECK_OFFSET(kv_cam_data_t, i2c_attr, 12);
KV_CHECK_OFFSET(kv_cam_data_t, num_i2c_attr, 16);
KV_CHECK_OFFSET(kv_cam_data_t, id, 20);
KV_CHECK_OFFSET(kv_cam_data_t, res, 28);
KV_CHECK_OFFSET(kv_cam_data_t, num_res, 32);
KV_CHECK_OFFSET(kv_cam_data_t, streamon, 36);
KV_CHECK_OFFSET(kv_cam_data_t, streamoff, 44);
KV_CHECK_OFFSET(kv_cam_data_t, interface_type, 52);
KV_CHECK_OFFSET(kv_cam_data_t, lane_num, 56);
KV_CHECK_OFFSET(kv_cam_data_t, spi_sdr, 57);
KV_CHECK_OFFSET(kv_cam_data_t, spi_crc, 58);
KV_CHECK_OFFSET(kv_cam_data_t, reset_delay, 60);
KV_CHECK_OFFSET(kv_cam_data_t, cur_i2c_index, 64);
KV_CHECK_OFFSET(kv_cam_data_t, cur_res_index, 68);

KV_CHECK_SIZE(kv_cam_ctrl_t, 24);
// Six members four bytes apart, the width of a pointer or an int on the 32-bit target: 6 × 4 = 24.
KV_CHECK_OFFSET(kv_cam_ctrl_t, sensor_data, 0);
KV_CHECK_OFFSET(kv_cam_ctrl_t, ops, 4);
KV_CHECK_OFFSET(kv_cam_ctrl_t, sensor_init, 8);
KV_CHECK_OFFSET(kv_cam_ctrl_t, stream_cnt, 12);
KV_CHECK_OFFSET(kv_cam_ctrl_t, sensor_lock, 16);
KV_CHECK_OFFSET(kv_cam_ctrl_t, ata_on, 20);

KV_CHECK_SIZE(kv_cam_global_config_t, 6);
// Six settings of one byte each.
KV_CHECK_OFFSET(kv_cam_global_config_t, cam_bri, 0);
KV_CHECK_OFFSET(kv_cam_global_config_t, cam_effect, 1);
KV_CHECK_OFFSET(kv_cam_global_config_t, cam_contrast, 2);
KV_CHECK_OFFSET(kv_cam_global_config_t, cam_exposure, 3);
KV_CHECK_OFFSET(kv_cam_global_config_t, cam_mirror, 4);
KV_CHECK_OFFSET(kv_cam_global_config_t, cam_image_size, 5);

KV_CHECK_SIZE(cam_sensor_spec_ops, 60);
// Fifteen members four bytes apart: 15 × 4 = 60, so no entry is wider than four bytes.
KV_CHECK_OFFSET(cam_sensor_spec_ops, get_pixel_rate, 0);
KV_CHECK_OFFSET(cam_sensor_spec_ops, get_dphy_desc, 4);
KV_CHECK_OFFSET(cam_sensor_spec_ops, update_otp, 8);
KV_CHECK_OFFSET(cam_sensor_spec_ops, s_power, 12);
KV_CHECK_OFFSET(cam_sensor_spec_ops, ata_open, 16);
KV_CHECK_OFFSET(cam_sensor_spec_ops, update_aec, 20);
KV_CHECK_OFFSET(cam_sensor_spec_ops, set_effect, 24);
KV_CHECK_OFFSET(cam_sensor_spec_ops, set_brightness, 28);
KV_CHECK_OFFSET(cam_sensor_spec_ops, set_contrast, 32);
KV_CHECK_OFFSET(cam_sensor_spec_ops, set_wb, 36);
KV_CHECK_OFFSET(cam_sensor_spec_ops, set_saturation, 40);
KV_CHECK_OFFSET(cam_sensor_spec_ops, set_banding, 44);
KV_CHECK_OFFSET(cam_sensor_spec_ops, set_exposure, 48);
KV_CHECK_OFFSET(cam_sensor_spec_ops, set_framesize, 52);
KV_CHECK_OFFSET(cam_sensor_spec_ops, set_mirror, 56);

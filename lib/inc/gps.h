/*
 * GNSS receiver: result codes, power and start modes, the receiver's baud
 * rate, constellation mode, NMEA output control and rate.
 *
 * Widths in the comments are those of the module (enumerations in the
 * smallest of 1, 2 or 4 bytes).
 */
#ifndef KAVRON_GPS_H
#define KAVRON_GPS_H

#include "enum_width.h"
#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result of the GNSS services.  1 byte on the module, signed: the general
 * error is -1. */
typedef enum KAVRON_PACKED {
    KV_GNSS_RETURN_CODE_OK = 0,
    KV_GNSS_RETURN_CODE_ERROR = -1,
    KV_GNSS_CODE_SOCKRT_ERROR = 101,
    KV_GNSS_CODE_GET_SERVER_ERROR = 102,
    KV_GNSS_CODE_CONNECT_ERROR = 103,
    KV_GNSS_CODE_WRITE_SOCKET_ERROR = 104,
    KV_GNSS_CODE_READ_SOCKET_ERROR = 105
} KV_Gnss_Return_Code;

/* 1 byte on the module. */
typedef enum KAVRON_PACKED { KV_GNSS_POWER_OFF = 0, KV_GNSS_POWER_ON = 1 } KV_Gnss_Power_Status;

/* 1 byte on the module. */
typedef enum KAVRON_PACKED { KV_GNSS_AP_FLASH_OFF = 0, KV_GNSS_AP_FLASH_ON = 1 } KV_Gnss_Ap_Flash_Status;

/* 1 byte on the module. */
typedef enum KAVRON_PACKED {
    KV_GNSS_STOP_OUTPUT_NMEA_DATA = 0,
    KV_GNSS_START_OUTPUT_NMEA_DATA = 1
} KV_Gnss_Output_Control;

/* Where NMEA sentences go.  1 byte on the module. */
typedef enum KAVRON_PACKED {
    KV_GNSS_NMEA_DATA_GET_BY_PORT = 0,
    KV_GNSS_NMEA_DATA_GET_BY_URC = 1
} KV_Gnss_Nmea_Data_Get;

/* 1 byte on the module. */
typedef enum KAVRON_PACKED {
    KV_GNSS_START_HOT = 0,
    KV_GNSS_START_WARM = 1,
    KV_GNSS_START_COLD = 2,
    KV_GNSS_START_MAX = 3
} KV_Gnss_Start_Mode;

/* 4 bytes on the module. */
typedef enum KAVRON_PACKED {
    KV_GNSS_BAUD_RATE_9600 = 9600,
    KV_GNSS_BAUD_RATE_115200 = 115200,
    KV_GNSS_BAUD_RATE_230400 = 230400,
    KV_GNSS_BAUD_RATE_MAX = 230401
} KV_Gnss_Baud_Rate;

/* Constellations.  1 byte on the module. */
typedef enum KAVRON_PACKED {
    KV_GNSS_MODE_GPS_L1_SBAS_QZSS = 1,
    KV_GNSS_MODE_BDS = 2,
    KV_GNSS_MODE_GPS_GLONASS_GALILEO_SBAS_QZSS = 3,
    KV_GNSS_MODE_GPS_BDS_GALILEO_SBAS_QZSS = 4,
    KV_GNSS_MODE_MAX = 5
} KV_Gnss_Mode;

/* 1 byte on the module. */
typedef enum KAVRON_PACKED {
    KV_GNSS_NMEA_UPDATE_RATE_1HZ = 1,
    KV_GNSS_NMEA_UPDATE_RATE_2HZ = 2,
    KV_GNSS_NMEA_UPDATE_RATE_5HZ = 5,
    KV_GNSS_NMEA_UPDATE_RATE_10HZ = 10,
    KV_GNSS_NMEA_RATE_MAX = 11
} KV_Gnss_Nmea_Rate;

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_GPS_H */

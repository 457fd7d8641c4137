/*
 * SPI-attached LCD: the bus clock, the controller's initialisation
 * sequence and the panel description handed to the open service.
 *
 * Offsets and widths in the comments are those of the module (32-bit ARM,
 * AAPCS, enumerations in the smallest of 1, 2 or 4 bytes).  The backlight
 * and supply pins are module pins (module_gpio.h).
 */
#ifndef KAVRON_LCD_H
#define KAVRON_LCD_H

#include "enum_width.h"
#include "os.h"
#include "module_gpio.h"

#ifdef __cplusplus
extern "C" {
#endif

/* SPI clock in kHz.  2 bytes on the module: the values reach 52000. */
enum KAVRON_PACKED KV_SPI_LCD_CLK_ENUM {
    KV_SPI_LCD_CLK_6_5M = 6500,
    KV_SPI_LCD_CLK_10M = 10400,
    KV_SPI_LCD_CLK_13M = 13000,
    KV_SPI_LCD_CLK_26M = 26000,
    KV_SPI_LCD_CLK_52M = 52000
};
typedef enum KV_SPI_LCD_CLK_ENUM KV_SPI_LCD_CLK_E;

/* One step of the controller's initialisation sequence: 3 bytes. */
struct kv_spi_lcd_write_struct {
    UINT8 type;        /* 0 */
    UINT8 value;       /* 1 */
    UINT8 data_length; /* 2 */
};
typedef struct kv_spi_lcd_write_struct kv_spi_lcd_write_t;

/* The panel: 36 bytes. */
typedef struct {
    kv_spi_lcd_write_t *init_para; /*  0 */
    UINT16 init_para_len;          /*  4 */
    UINT32 width;                  /*  8 */
    UINT32 height;                 /* 12 */
    UINT16 te_signal;              /* 16 */
    KV_SPI_LCD_CLK_E spi_clk;      /* 18 */
    UINT32 lcd_id;                 /* 20 */
    UINT16 format;                 /* 24 */
    UINT16 sample_edge;            /* 26 */
    UINT16 endian;                 /* 28 */
    UINT16 data_lane;              /* 30 */
    UINT16 line_num;               /* 32 */
} kv_lcd_data_t;

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_LCD_H */

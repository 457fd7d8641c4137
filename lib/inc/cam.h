/*
 * Camera: sensor pins and supplies, the sensor description (register
 * tables, resolutions, I2C attributes and the sensor's own operations)
 * that the application hands to the open service, and the capture settings
 * the platform keeps.
 *
 * Offsets and widths in the comments are those of the module (32-bit ARM,
 * AAPCS, enumerations in the smallest of 1, 2 or 4 bytes).
 */
#ifndef KAVRON_CAM_H
#define KAVRON_CAM_H

#include "enum_width.h"
#include "os.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Receives a captured frame buffer. */
typedef void (*CamBufferHandle)(void *);

/* Sensor control and supply pins: 4 bytes. */
typedef struct {
    unsigned char pin_pwdn;  /* 0 */
    unsigned char pin_rst;   /* 1 */
    unsigned char pin_iovdd; /* 2 */
    unsigned char pin_avdd;  /* 3 */
} cam_user_pin_t;

/* Sensor supply rails.  1 byte on the module. */
enum KAVRON_PACKED cam_ldo_chl { KV_CAM_AVDD = 0, KV_CAM_IOVDD = 1, KV_CAM_DVDD = 2 };

/* Width of a sensor register address or value on I2C.  1 byte on the
 * module. */
enum KAVRON_PACKED cam_i2c_len { KV_I2C_8BIT = 0, KV_I2C_16BIT = 1, KV_I2C_32BIT = 2 };

/* How a resolution is produced.  1 byte on the module. */
enum KAVRON_PACKED cam_sensor_res_prop {
    KV_SENSOR_RES_BINING1 = 0,
    KV_SENSOR_RES_BINING2 = 1,
    KV_SENSOR_RES_CROPPED = 2,
    KV_SENSOR_RES_MAX = 3
};

/* Mains flicker banding.  1 byte on the module. */
enum KAVRON_PACKED cam_band { KV_BANDING_50HZ = 0, KV_BANDING_60HZ = 1, KV_BANDING_AUTO = 2 };

/* One register write: 6 bytes. */
struct cam_regval_tab {
    unsigned short reg;  /* 0 */
    unsigned short val;  /* 2 */
    unsigned short mask; /* 4 */
};

/* How the sensor is reached on I2C: 3 bytes. */
struct cam_i2c_attr {
    enum cam_i2c_len reg_len; /* 0 */
    enum cam_i2c_len val_len; /* 1 */
    unsigned char addr;       /* 2 */
};

/* A table of register writes: 8 bytes. */
struct cam_sensor_regs {
    const struct cam_regval_tab *tab; /* 0 */
    unsigned int num;                 /* 4 */
};

/* One output resolution of the sensor: 32 bytes. */
struct cam_resolution {
    unsigned int sensor_out_format; /*  0 */
    unsigned short mbus_code;       /*  4 */
    unsigned short width;           /*  6 */
    unsigned short height;          /*  8 */
    unsigned int hts;               /* 12 */
    unsigned int min_vts;           /* 16 */
    unsigned char max_fps;          /* 20 */
    unsigned char min_fps;          /* 21 */
    enum cam_sensor_res_prop prop;  /* 22 */
    struct cam_sensor_regs regs;    /* 24 */
};

/* 8 bytes. */
struct cam_sensor_ata {
    unsigned int on;    /* 0 */
    int read_crc_value; /* 4 */
};

/* Exposure control: 32 bytes. */
struct cam_sensor_aec {
    unsigned int exp_high;       /*  0 */
    unsigned int exp_low;        /*  4 */
    unsigned int gain;           /*  8 */
    unsigned int aec_en;         /* 12 */
    unsigned int min_fps;        /* 16 */
    unsigned int max_fps;        /* 20 */
    enum cam_band banding;       /* 24 */
    unsigned int sensor_out_yuv; /* 28 */
};

struct cam_sensor_spec_ops;

/* The sensor: 72 bytes. */
typedef struct {
    char *name;                       /*  0 */
    struct cam_sensor_spec_ops *ops;  /*  4 */
    int position;                     /*  8 */
    struct cam_i2c_attr *i2c_attr;    /* 12 */
    int num_i2c_attr;                 /* 16 */
    struct cam_sensor_regs id;        /* 20 */
    struct cam_resolution *res;       /* 28 */
    int num_res;                      /* 32 */
    struct cam_sensor_regs streamon;  /* 36 */
    struct cam_sensor_regs streamoff; /* 44 */
    int interface_type;               /* 52 */
    unsigned char lane_num;           /* 56 */
    unsigned char spi_sdr;            /* 57 */
    unsigned char spi_crc;            /* 58 */
    int reset_delay;                  /* 60 */
    int cur_i2c_index;                /* 64 */
    int cur_res_index;                /* 68 */
} kv_cam_data_t;

/* The platform's state for an open sensor: 24 bytes. */
typedef struct {
    kv_cam_data_t *sensor_data; /*  0 */
    void *ops;                  /*  4 */
    int sensor_init;            /*  8 */
    int stream_cnt;             /* 12 */
    unsigned char sensor_lock;  /* 16 */
    unsigned int ata_on;        /* 20 */
} kv_cam_ctrl_t;

/* Capture settings: 6 bytes. */
typedef struct {
    unsigned char cam_bri;        /* 0 */
    unsigned char cam_effect;     /* 1 */
    unsigned char cam_contrast;   /* 2 */
    unsigned char cam_exposure;   /* 3 */
    unsigned char cam_mirror;     /* 4 */
    unsigned char cam_image_size; /* 5 */
} kv_cam_global_config_t;

/* The sensor's own operations: 60 bytes. */
struct cam_sensor_spec_ops {
    int (*get_pixel_rate)(void);                            /*  0 */
    int (*get_dphy_desc)(void);                             /*  4 */
    int (*update_otp)(void);                                /*  8 */
    int (*s_power)(int);                                    /* 12 */
    int (*ata_open)(struct cam_sensor_ata *);               /* 16 */
    int (*update_aec)(struct cam_sensor_aec *);             /* 20 */
    int (*set_effect)(kv_cam_ctrl_t *, unsigned short);     /* 24 */
    int (*set_brightness)(kv_cam_ctrl_t *, unsigned short); /* 28 */
    int (*set_contrast)(kv_cam_ctrl_t *, unsigned short);   /* 32 */
    int (*set_wb)(kv_cam_ctrl_t *, unsigned short);         /* 36 */
    int (*set_saturation)(kv_cam_ctrl_t *, unsigned short); /* 40 */
    int (*set_banding)(kv_cam_ctrl_t *, unsigned short);    /* 44 */
    int (*set_exposure)(kv_cam_ctrl_t *, unsigned short);   /* 48 */
    int (*set_framesize)(kv_cam_ctrl_t *, unsigned short);  /* 52 */
    int (*set_mirror)(kv_cam_ctrl_t *, unsigned short);     /* 56 */
};

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_CAM_H */

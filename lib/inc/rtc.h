/*
 * The real-time clock: a calendar time as the clock keeps it.
 *
 * This is the module's own record, not the host's: never combine this
 * header with a host's clock headers in one unit.
 */
#ifndef KAVRON_RTC_H
#define KAVRON_RTC_H

#ifdef __cplusplus
extern "C" {
#endif

/* 28 bytes. */
struct rtc_time {
    int tm_sec;  /*  0 */
    int tm_min;  /*  4 */
    int tm_hour; /*  8 */
    int tm_mday; /* 12 */
    int tm_mon;  /* 16 */
    int tm_year; /* 20 */
    int tm_wday; /* 24 */
};
typedef struct rtc_time t_rtc;

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_RTC_H */

/* Asks the receiver where it is and the modem how strong the signal is,
 * printing the reports as they come, then powers the receiver off. */
#include <stdio.h>

#include "api.h"
#include "kavron_app.h"

static kMsgQRef reports;

static void print_next(void) {
    KAV_MSG_T m;
    if (kAPI_MsgQRecv(reports, &m, 0) != KV_SUCCESS) {
        printf("no report\n");
        return;
    }
    printf("report %u:", (unsigned)m.msg_id);
    /* the lines end with CR LF: printed with LF alone */
    for (const char *c = m.arg3; c != NULL && *c != '\0'; ++c) {
        if (*c != '\r') putchar(*c);
    }
    kAPI_Free(m.arg3);
}

void app_main(void *table) {
    char csq[] = "AT+CSQ\r\n";
    get_kAPI(table);
    kAPI_MsgQCreate(&reports, "reports", sizeof(KAV_MSG_T), 8, 0);
    kAPI_UrcRefRegister(reports, 0);
    kAPI_GnssStartMode(KV_GNSS_START_HOT);
    kAPI_GnssPowerStatusSet(KV_GNSS_POWER_ON);
    kAPI_TaskSleep(440); /* 2.2 s */
    if (kAPI_GPSInfoGet(0) != KV_GNSS_RETURN_CODE_OK) printf("no position report\n");
    print_next();
    if (!kAPI_AtSend(csq, sizeof csq - 1)) printf("AT refused\n");
    print_next();
    kAPI_GnssPowerStatusSet(KV_GNSS_POWER_OFF);
}

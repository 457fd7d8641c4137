/* Stored short messages outlive a reset: the first boot stores a note and
 * resets while a message from the network is held (the device is out of
 * coverage); the second boot reads the note back at its index and then gets
 * the held message when coverage comes back. */
#include "api.h"
#include "boot_count.h"

#include <stdio.h>
#include <string.h>

#define SMS_WRITTEN 0x5302
#define SMS_READ 0x5303
#define SMS_NEW 0x5305

static kMsgQRef q;

static KAV_MSG_T wait_for(UINT32 id) {
    KAV_MSG_T m;
    do {
        kAPI_MsgQRecv(q, &m, 0xFFFFFFFFu);
    } while (m.msg_id != id);
    return m;
}

/* Prints the message stored at `index`, without its header line. */
static void show(int index) {
    KAV_MSG_T m;
    const char *text;
    if (kAPI_SmsReadMsg(1, index, q) != KV_SMS_SUCESS) {
        kAPI_Debug("read %d refused\n", index);
        return;
    }
    m = wait_for(SMS_READ);
    text = strstr((const char *)m.arg3, "\r\n");
    kAPI_Debug("index %d: %s\n", index, text != NULL ? text + 2 : "?");
    kAPI_Free(m.arg3);
}

void app_main(void *table) {
    const char note[] = "NOTE 1";
    int boot;
    get_kAPI(table);
    boot = next_boot();
    kAPI_MsgQCreate(&q, "sms", sizeof(KAV_MSG_T), 8, 0);
    if (boot == 1) {
        KAV_MSG_T m;
        kAPI_SmsDelAllMsg(NULL);
        kAPI_SmsWriteMsg(1, (UINT8 *)note, (UINT16)strlen(note), (UINT8 *)"+491701234567", 2, q);
        m = wait_for(SMS_WRITTEN);
        kAPI_Debug("boot 1: stored at %d (result %d)\n", m.arg2, m.arg1);
        kAPI_TaskSleep(400); /* 2 s of 5 ms ticks: the network holds a message meanwhile */
        kAPI_SysReset();
        return;
    }
    kAPI_Debug("boot %d\n", boot);
    show(1);
    show(wait_for(SMS_NEW).arg1);
    kAPI_MsgQDelete(q);
}

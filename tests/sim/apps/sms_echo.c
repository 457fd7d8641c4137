/* Answers short messages: every message that arrives is read, printed and
 * answered to its sender with "OK " and its text.  Stops after two. */
#include "api.h"

#include <stdio.h>
#include <string.h>

/* Message ids that the SMS services post to the queue they are given; wait_for matches on them. */
#define SMS_SENT 0x5301
#define SMS_READ 0x5303
#define SMS_DELETED 0x5304
#define SMS_NEW 0x5305

static kMsgQRef q;

/* Receives from q, dropping every message with another id, until one with `id` arrives, and
   returns that one by value. */
static KAV_MSG_T wait_for(UINT32 id) {
    KAV_MSG_T m;
    do {
        kAPI_MsgQRecv(q, &m, 0xFFFFFFFFu);
    } while (m.msg_id != id);
    return m;
}

void app_main(void *table) {
    int answered = 0;
    get_kAPI(table);
    kAPI_MsgQCreate(&q, "sms", sizeof(KAV_MSG_T), 8, 0);
    /* The completion of the deletion comes on q as SMS_DELETED. */
    kAPI_SmsDelAllMsg(q);
    wait_for(SMS_DELETED);
    while (answered < 2) {
        KAV_MSG_T m = wait_for(SMS_NEW);
        /* arg1 of SMS_NEW is the store index of the new message, used here for the read and the
           later deletion. */
        const int index = m.arg1;
        char *text, *from, *end;
        char reply[200];
        void *block;
        if (kAPI_SmsReadMsg(1, index, q) != KV_SMS_SUCESS) break;
        m = wait_for(SMS_READ);
        /* arg3 is a heap block with the header line, CRLF and the text. The parsing below writes
           into it, and it is released once the reply has been handed to SmsSendMsg. */
        block = m.arg3;
        /* "REC UNREAD","+4917...",,"time"\r\ntext */
        from = strchr((char *)m.arg3 + 1, '"');
        /* The second quoted field is the sender. Its closing quote is overwritten with 0 so that
           `from` ends there. */
        from = strchr(from + 1, '"') + 1;
        end = strchr(from, '"');
        *end = 0;
        /* The text begins after the first CRLF that follows the sender field. */
        text = strstr(end + 1, "\r\n") + 2;
        /* 200 ticks of 5 ms make a second. */
        kAPI_Debug("at %lu s from %s: %s\n", (unsigned long)(kAPI_GetTicks() / 200), from, text);
        snprintf(reply, sizeof reply, "OK %s", text);
        kAPI_SmsSendMsg(1, (UINT8 *)reply, (UINT16)strlen(reply), (UINT8 *)from, q);
        kAPI_Free(block);
        m = wait_for(SMS_SENT);
        kAPI_Debug("answer: result %d\n", m.arg1);
        kAPI_SmsDelOneMsg(index, NULL);
        ++answered;
    }
    kAPI_MsgQDelete(q);
}

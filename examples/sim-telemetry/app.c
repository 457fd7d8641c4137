/*
 * Example telemetry application: a sensor task takes a reading every
 * interval (on the interval's boundary of the uptime: every minute on the
 * minute by default), from the first time packet data is up (when the clock
 * is set), and puts it into a bounded queue in RAM; the uplink
 * task waits for the network, brings packet data up, sets the clock over
 * NTP, fetches its settings over HTTPS (the interval), connects to an MQTT
 * broker over TLS and publishes every queued reading, oldest first, at
 * QoS 1.  A reading leaves the queue only once the broker acknowledged it,
 * so the readings taken while the network is gone (a coverage outage: the
 * connection is lost, packet data goes down) are published, in order, once
 * it is back.  When the queue is full the oldest reading is dropped (and
 * said).
 *
 * Settings, from the file /telemetry.conf of the module's file system,
 * one KEY = VALUE a line, # comments; every key has a default:
 *
 *   broker   = ssl://localhost:8883        the MQTT broker (TLS)
 *   ca       = /ca.pem                     its CA certificate, a file of the module's file system
 *   topic    = kavron/telemetry            where the readings go
 *   ntp      = pool.ntp.org                the NTP server (host or host:port)
 *   settings = https://localhost/telemetry.txt
 *                                          the remote settings (none: the interval stays)
 *   interval = 60                          seconds between readings, until the remote
 *                                          settings say otherwise
 *
 * The remote settings file has the same syntax; its key is `interval`.  It
 * is fetched at the start and after every reconnection.  A reading is one
 * JSON object: {"seq":7,"time":"2030-01-01T00:06:00Z","temperature":21.4}.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "api.h"

/* Ticks of the platform: 200 a second on the simulator's default. */
#define SECOND 200u
#define FOREVER 0xFFFFFFFFu
#define QUEUE_SIZE 64 /* readings kept while offline */
#define TEXT 128

/* What the services post (see their documentation). */
#define MSG_PDP_DOWN 1u
#define MSG_MQTT_PUBLISHED 0x4D510002u
#define MSG_MQTT_LOST 0x4D510003u
#define MSG_HTTP_DONE 0x4801u
#define MSG_HTTP_PIECE 0x4803u
#define MSG_HTTP_READ_END 0x4804u
#define MSG_NTP_DONE 0x4E01u
#define MSG_READING 0x100u  /* the sensor: the queue has readings again */
#define MSG_INTERVAL 0x101u /* the uplink: readings start or change pace */

#define SSL_CONTEXT 0
#define MQTT_CLIENT 0

struct settings {
    char broker[TEXT], ca[64], topic[TEXT], ntp[TEXT], url[TEXT];
    int interval;
};

struct reading {
    unsigned seq;
    KVsysTime_t time;
    int tenths; /* the temperature in tenths of a degree */
};

static struct settings cfg = {"ssl://localhost:8883", "/ca.pem", "kavron/telemetry", "pool.ntp.org", "", 60};

/* The queue of readings not yet acknowledged: head is the oldest. */
static struct reading queue[QUEUE_SIZE];
static unsigned head, count, dropped;
static kMutexRef queue_lock;

static kMsgQRef uplink_events; /* MQTT, packet data, the sensor */
static kMsgQRef web_answers;   /* NTP and HTTP */
static kMsgQRef sensor_events; /* the interval from the uplink */

/* --- settings ------------------------------------------------------------ */

static char *trim(char *s) {
    char *end;
    while (*s == ' ' || *s == '\t') ++s;
    end = s + strlen(s);
    while (end > s && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r')) --end;
    *end = '\0';
    return s;
}

static void copy(char *to, size_t size, const char *from) {
    size_t n = strlen(from);
    if (n >= size) n = size - 1;
    memcpy(to, from, n);
    to[n] = '\0';
}

/* KEY = VALUE lines, # comments; unknown keys are ignored. */
static void parse_settings(char *text, struct settings *s) {
    char *line = text;
    while (line != NULL && *line != '\0') {
        char *next = strchr(line, '\n'), *hash, *eq;
        if (next != NULL) *next++ = '\0';
        if ((hash = strchr(line, '#')) != NULL) *hash = '\0';
        if ((eq = strchr(line, '=')) != NULL) {
            char *key, *value;
            *eq = '\0';
            key = trim(line);
            value = trim(eq + 1);
            if (strcmp(key, "broker") == 0)
                copy(s->broker, sizeof s->broker, value);
            else if (strcmp(key, "ca") == 0)
                copy(s->ca, sizeof s->ca, value);
            else if (strcmp(key, "topic") == 0)
                copy(s->topic, sizeof s->topic, value);
            else if (strcmp(key, "ntp") == 0)
                copy(s->ntp, sizeof s->ntp, value);
            else if (strcmp(key, "settings") == 0)
                copy(s->url, sizeof s->url, value);
            else if (strcmp(key, "interval") == 0 && atoi(value) > 0)
                s->interval = atoi(value);
        }
        line = next;
    }
}

static void read_settings_file(void) {
    char text[1024];
    int n;
    KVFILE *f = kAPI_fopen("/telemetry.conf", "r");
    if (f == NULL) {
        kAPI_Debug("no /telemetry.conf: the defaults\n");
        return;
    }
    n = kAPI_fread(text, 1, sizeof text - 1, f);
    kAPI_fclose(f);
    text[n > 0 ? n : 0] = '\0';
    parse_settings(text, &cfg);
}

/* --- the queue of readings ----------------------------------------------- */

static void format_time(const KVsysTime_t *t, char *out) {
    kAPI_Snprintf(out, 24, "%04d-%02d-%02dT%02d:%02d:%02dZ", t->tm_year + 1900, t->tm_mon + 1, t->tm_mday, t->tm_hour,
        t->tm_min, t->tm_sec);
}

/* Adds a reading; tells the uplink when the queue was empty. */
static void keep(const struct reading *r) {
    int was_empty;
    kAPI_MutexLock(queue_lock, FOREVER);
    was_empty = count == 0;
    if (count == QUEUE_SIZE) {
        kAPI_Debug("queue full: reading %u dropped\n", queue[head].seq);
        head = (head + 1) % QUEUE_SIZE;
        --count;
        ++dropped;
    }
    queue[(head + count) % QUEUE_SIZE] = *r;
    ++count;
    kAPI_MutexUnLock(queue_lock);
    if (was_empty) {
        KAV_MSG_T msg = {MSG_READING, 0, 0, NULL};
        kAPI_MsgQSend(uplink_events, &msg);
    }
}

/* The oldest reading, if any. */
static int oldest(struct reading *r) {
    int any;
    kAPI_MutexLock(queue_lock, FOREVER);
    any = count > 0;
    if (any) *r = queue[head];
    kAPI_MutexUnLock(queue_lock);
    return any;
}

/* The oldest reading was acknowledged (unless a full queue dropped it meanwhile). */
static void acknowledged(unsigned seq) {
    kAPI_MutexLock(queue_lock, FOREVER);
    if (count > 0 && queue[head].seq == seq) {
        head = (head + 1) % QUEUE_SIZE;
        --count;
    }
    kAPI_MutexUnLock(queue_lock);
}

/* --- the sensor ------------------------------------------------------------ */

static int online; /* the uplink's view, for what the sensor prints */

/* Waits for the first interval, then takes a reading on every boundary of
 * the interval (uptime in whole intervals). */
static void sensor(void *arg) {
    KAV_MSG_T msg;
    unsigned interval, seq = 0;
    (void)arg;
    kAPI_MsgQRecv(sensor_events, &msg, FOREVER);
    interval = (unsigned)msg.arg1 * SECOND;
    for (;;) {
        UINT32 now = kAPI_GetTicks();
        UINT32 due = (now / interval + 1) * interval;
        if (kAPI_MsgQRecv(sensor_events, &msg, due - now) == KV_SUCCESS) {
            interval = (unsigned)msg.arg1 * SECOND; /* a new pace from the next boundary */
            continue;
        }
        if (kAPI_GetTicks() < due) continue;
        {
            struct reading r;
            char when[24];
            r.seq = ++seq;
            kAPI_GetSysLocalTime(&r.time);
            r.tenths = 200 + (int)((seq * 37u) % 50u); /* a made-up temperature */
            format_time(&r.time, when);
            kAPI_Debug("reading %u at %s: %d.%d C%s\n", r.seq, when, r.tenths / 10, r.tenths % 10,
                online ? "" : " (offline: kept)");
            keep(&r);
        }
    }
}

/* --- network, clock and settings ------------------------------------------ */

/* +CREG <stat>: 1 registered (home), 5 registered (roaming). */
static int registered(void) {
    int stat = 0;
    return kAPI_NetworkGetCreg(&stat) == 0 && (stat == 1 || stat == 5);
}

/* Waits for a web answer of this id (others are stale: dropped). */
static int web_answer(UINT32 id, KAV_MSG_T *msg, unsigned seconds) {
    while (kAPI_MsgQRecv(web_answers, msg, seconds * SECOND) == KV_SUCCESS) {
        if (msg->msg_id == id) return 1;
        if (msg->msg_id == MSG_HTTP_PIECE && msg->arg3 != NULL) kAPI_Free(msg->arg3);
    }
    return 0;
}

static int set_clock(void) {
    KAV_MSG_T msg;
    KVsysTime_t now;
    char when[24];
    if (kAPI_NtpUpdate(KV_NTP_OP_SET, cfg.ntp, 0, web_answers) != KV_NTP_OK ||
        kAPI_NtpUpdate(KV_NTP_OP_EXC, cfg.ntp, 0, web_answers) != KV_NTP_OK || !web_answer(MSG_NTP_DONE, &msg, 15) ||
        msg.arg1 != KV_NTP_OK) {
        kAPI_Debug("NTP failed: the clock stays\n");
        return 0;
    }
    kAPI_GetSysLocalTime(&now);
    format_time(&now, when);
    kAPI_Debug("clock set over NTP: %s\n", when);
    return 1;
}

/* GET the remote settings; on any failure the interval stays. */
static void fetch_settings(void) {
    KAV_MSG_T msg;
    char text[512];
    int got = 0, ok = 0;
    if (cfg.url[0] == '\0') return;
    if (kAPI_HttpPara("URL", cfg.url) == KV_HTTPS_SUCCESS && kAPI_HttpAction(0) == KV_HTTPS_SUCCESS &&
        web_answer(MSG_HTTP_DONE, &msg, 90)) {
        int result = (int)(intptr_t)msg.arg3;
        if (result == KV_HTTPS_SUCCESS && msg.arg1 == 200 && kAPI_HttpRead(0, 0, 0) == KV_HTTPS_SUCCESS) {
            while (kAPI_MsgQRecv(web_answers, &msg, 30 * SECOND) == KV_SUCCESS) {
                if (msg.msg_id == MSG_HTTP_PIECE) {
                    int n = msg.arg2 < (int)sizeof text - 1 - got ? msg.arg2 : (int)sizeof text - 1 - got;
                    memcpy(text + got, msg.arg3, (size_t)n);
                    got += n;
                    kAPI_Free(msg.arg3);
                } else if (msg.msg_id == MSG_HTTP_READ_END) {
                    ok = 1;
                    break;
                }
            }
        } else {
            kAPI_Debug("settings: status %d, result %d\n", msg.arg1, result);
        }
    }
    if (!ok) {
        kAPI_Debug("settings not fetched: publishing every %d s\n", cfg.interval);
        return;
    }
    text[got] = '\0';
    parse_settings(text, &cfg);
    kAPI_Debug("settings: publishing every %d s\n", cfg.interval);
}

static int mqtt_connected(void) {
    char text[260] = "";
    return kAPI_MqttDisConnect(KV_MQTT_OP_GET, text, MQTT_CLIENT, 0) == KV_MQTT_RESULT_SUCCESS && text[0] == '1';
}

/* Waits for registration and brings everything up; returns once connected. */
static void go_online(void) {
    static int clock_set, sensor_started, client_ready, pace;
    for (;;) {
        unsigned char csq = 99;
        char operator_name[25] = "";
        KVmqttReturnCode rc;
        while (!registered()) kAPI_TaskSleep(SECOND / 2);
        kAPI_NetworkGetCsq(&csq);
        kAPI_NetworkGetCops(operator_name);
        kAPI_Debug("registered on %s, signal %u\n", operator_name, (unsigned)csq);
        if (kAPI_TcpipPdpActive(1, 0) != 0) {
            kAPI_TaskSleep(SECOND);
            continue;
        }
        kAPI_Debug("packet data up\n");
        if (!clock_set) clock_set = set_clock();
        fetch_settings();
        if (!sensor_started || cfg.interval != pace) {
            KAV_MSG_T start = {MSG_INTERVAL, cfg.interval, 0, NULL};
            kAPI_MsgQSend(sensor_events, &start);
            sensor_started = 1;
            pace = cfg.interval;
        }
        if (!client_ready) {
            rc = kAPI_MqttStart(1);
            if (rc == KV_MQTT_RESULT_SUCCESS || rc == KV_MQTT_RESULT_NETWORK_HAVE_OPENED)
                rc = kAPI_MqttAccq(KV_MQTT_OP_SET, NULL, MQTT_CLIENT, "kavron-telemetry", 1, uplink_events);
            if (rc == KV_MQTT_RESULT_SUCCESS) rc = kAPI_MqttSslCfg(KV_MQTT_OP_SET, NULL, MQTT_CLIENT, SSL_CONTEXT);
            client_ready = rc == KV_MQTT_RESULT_SUCCESS;
        }
        if (client_ready) rc = kAPI_MqttConnect(KV_MQTT_OP_SET, NULL, MQTT_CLIENT, cfg.broker, 60, 1, NULL, NULL);
        if (client_ready && rc == KV_MQTT_RESULT_SUCCESS) {
            kAPI_Debug("connected to %s\n", cfg.broker);
            online = 1;
            return;
        }
        kAPI_Debug("no connection to %s (result %d): trying again in 10 s\n", cfg.broker, (int)rc);
        kAPI_TaskSleep(10 * SECOND);
    }
}

/* --- the uplink ------------------------------------------------------------ */

void app_main(void *service_table) {
    kTaskRef sensor_task;
    unsigned published = 0; /* the client's publication number (counted since it was acquired) */
    unsigned flying = 0;    /* the seq of the reading published and not yet acknowledged */
    unsigned flying_no = 0;

    get_kAPI(service_table);
    kAPI_MutexCreate(&queue_lock, 0);
    kAPI_MsgQCreate(&uplink_events, "uplink", sizeof(KAV_MSG_T), 16, 0);
    kAPI_MsgQCreate(&web_answers, "web", sizeof(KAV_MSG_T), 16, 0);
    kAPI_MsgQCreate(&sensor_events, "sensor", sizeof(KAV_MSG_T), 4, 0);
    kAPI_TcpipPdpDeactiveNotify(uplink_events);
    read_settings_file();
    kAPI_SslSetContextIdMsg("seclevel", SSL_CONTEXT, "1");
    kAPI_SslSetContextIdMsg("cacert", SSL_CONTEXT, cfg.ca);
    kAPI_HttpInit(SSL_CONTEXT, web_answers);
    kAPI_TaskCreate(&sensor_task, NULL, 4096, 60, "sensor", sensor, NULL);
    kAPI_Debug("waiting for the network\n");

    for (;;) {
        struct reading r;
        KAV_MSG_T msg = {0, 0, 0, NULL};
        UINT32 wait = FOREVER;
        if (!online) go_online();
        if (!flying && oldest(&r)) {
            char payload[TEXT], when[24];
            int len;
            format_time(&r.time, when);
            len = kAPI_Snprintf(payload, sizeof payload, "{\"seq\":%u,\"time\":\"%s\",\"temperature\":%d.%d}", r.seq,
                when, r.tenths / 10, r.tenths % 10);
            kAPI_MqttTopic(MQTT_CLIENT, cfg.topic, (int)strlen(cfg.topic));
            kAPI_MqttPayload(MQTT_CLIENT, payload, len);
            if (kAPI_MqttPub(MQTT_CLIENT, 1, 30, 0, 0) == KV_MQTT_RESULT_SUCCESS) {
                flying = r.seq;
                flying_no = ++published;
            } else if (!mqtt_connected()) {
                kAPI_Debug("connection lost\n");
                online = 0;
                continue;
            } else {
                wait = 5 * SECOND; /* refused for now (busy): again in a while */
            }
        }
        kAPI_MsgQRecv(uplink_events, &msg, wait);
        if (msg.msg_id == MSG_MQTT_PUBLISHED && (unsigned)(uintptr_t)msg.arg3 == flying_no && flying) {
            if (msg.arg2 == KV_MQTT_RESULT_SUCCESS) {
                kAPI_Debug("published reading %u\n", flying);
                acknowledged(flying);
            }
            flying = 0; /* otherwise published again */
        } else if ((msg.msg_id == MSG_MQTT_LOST || msg.msg_id == MSG_PDP_DOWN) && online && !mqtt_connected()) {
            /* The loss and packet data going down come together: say both,
             * and drop what else waits (the sensor's note, the end of the
             * publication in flight: it goes again). */
            do {
                if (msg.msg_id == MSG_PDP_DOWN)
                    kAPI_Debug("packet data went down (context %d, reason %d)\n", msg.arg1, msg.arg2);
                else if (msg.msg_id == MSG_MQTT_LOST)
                    kAPI_Debug("connection lost (%s)\n", msg.arg2 == 2 ? "packet data down" : "broker");
            } while (kAPI_MsgQRecv(uplink_events, &msg, 0) == KV_SUCCESS);
            online = 0;
            flying = 0;
        }
    }
}

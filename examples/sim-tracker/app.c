/*
 * Example GPS tracker: a device in a car that answers, by SMS, where it is.
 *
 * - The position task powers the GNSS receiver on and takes a position
 *   report from it every second.  While the receiver has no fix (after
 *   power-on, in a tunnel) for NO_FIX_SECONDS it asks the network where
 *   the serving cell is (cell location), again every CELL_REFRESH_SECONDS
 *   while the fix stays away, so that it always has a rough position.
 * - The main task brings packet data up (cell location and updates need
 *   it), takes the SMS commands below, answers them by SMS and sends a
 *   position report to the owner every interval.
 *
 * Commands (by SMS, upper or lower case):
 *
 *   WHERE                  answers with the position: the GPS fix, or the
 *                          cell location and the last fix while there is none
 *   SET INTERVAL <s>       sends a report every <s> seconds (10 to 86400; 0: none)
 *   UPDATE <url>           downloads a new application package over HTTP,
 *                          has the platform check it, and restarts on it;
 *                          a damaged package is refused and nothing restarts
 *
 * The first number that sends a command becomes the owner: from then on
 * only the owner's commands are obeyed and the reports go to the owner.
 * The owner and the interval are kept in /tracker.conf of the module's file
 * system (KEY = VALUE lines, # comments), so they outlive a reset and an
 * update; a file put there beforehand names the owner from the start:
 *
 *   owner = +4917612345678
 *   interval = 300
 *
 * During an update the file also notes the checksum of the package checked
 * (update = d36360d6), so that the start after the reset can tell the owner
 * whether that package was installed.
 *
 * A position as sent, with a geo: URI (RFC 5870) that phones open in a map:
 *
 *   GPS fix 09:00:45 UTC, 35 km/h heading 338: geo:52.505150,13.371700
 *   No GPS fix. Cell location within 800 m: geo:52.504000,13.372000; last fix 09:01:02 UTC: geo:52.506980,13.370720
 */
#include <string.h>

#include "api.h"

/* Ticks of the platform: 200 a second on the simulator's default. */
#define SECOND 200u
#define FOREVER 0xFFFFFFFFu

#define NO_FIX_SECONDS 5        /* without a fix this long: ask for the cell's location */
#define CELL_REFRESH_SECONDS 20 /* and again this often while the fix stays away */
#define MIN_INTERVAL 10
#define MAX_INTERVAL 86400
#define SMS_TEXT 161 /* one message: 160 characters */
#define NUMBER 24

/* What the platform posts (see its documentation). */
#define MSG_PDP_DOWN 1u           /* packet data went down (kAPI_TcpipPdpDeactiveNotify) */
#define MSG_CELL_LOCATION 1u      /* the answer of kAPI_LocGet (on the positions queue) */
#define MSG_POSITION_REPORT 4u    /* a report of kAPI_GNSSInfoGet */
#define REPORT_KIND_POSITION 0x8u /* kAPI_UrcRefRegister: bit k-1 takes reports of kind k */
#define MSG_SMS_ARRIVED 0x5305u

#define SETTINGS_FILE "/tracker.conf"

/* --- the position, shared by the two tasks ---------------------------------- */

struct fix {
    long lat, lon; /* millionths of a degree, north and east positive */
    char utc[9];   /* hh:mm:ss */
    int kmh, heading;
};

static struct {
    int have_fix;      /* the receiver has a fix now */
    int have_last_fix; /* some fix since boot: `last` */
    struct fix last;   /* the latest fix */
    int have_cell;     /* a cell location taken since the fix went */
    long cell_lat, cell_lon;
    int cell_accuracy; /* metres */
} where;
static kMutexRef where_lock;

static kMsgQRef positions; /* GNSS reports and cell location answers */
static kMsgQRef commands;  /* SMS, packet data */

/* --- small helpers ------------------------------------------------------------ */

static void copy(char *to, size_t size, const char *from) {
    size_t n = strlen(from);
    if (n >= size) n = size - 1;
    memcpy(to, from, n);
    to[n] = '\0';
}

static char *trim(char *s) {
    char *end;
    while (*s == ' ' || *s == '\t' || *s == '\r' || *s == '\n') ++s;
    end = s + strlen(s);
    while (end > s && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r' || end[-1] == '\n')) --end;
    *end = '\0';
    return s;
}

/* A decimal number ("52.504", "-0.5") in millionths; digits past the sixth
 * decimal are dropped. */
static long long millionths(const char *s) {
    long long whole = 0, frac = 0, scale = 1000000;
    int negative = *s == '-';
    if (*s == '-' || *s == '+') ++s;
    while (*s >= '0' && *s <= '9') whole = whole * 10 + (*s++ - '0');
    if (*s == '.') {
        ++s;
        while (*s >= '0' && *s <= '9' && scale > 1) {
            scale /= 10;
            frac += (*s++ - '0') * scale;
        }
    }
    return (negative ? -1 : 1) * (whole * 1000000 + frac);
}

/* NMEA's ddmm.mmmm (latitude) or dddmm.mmmm (longitude) in millionths of
 * a degree: the minutes are the two digits before the point and the rest. */
static long nmea_degrees(const char *s) {
    long long value = millionths(s); /* ddmm.mmmmmm as a number */
    long long degrees = value / 100000000, minutes = value % 100000000;
    return (long)(degrees * 1000000 + minutes / 60);
}

/* "-52.504000" from millionths. */
static void format_degrees(char *out, int size, long v) {
    long a = v < 0 ? -v : v;
    kAPI_Snprintf(out, size, "%s%ld.%06ld", v < 0 ? "-" : "", a / 1000000, a % 1000000);
}

/* Splits a line of comma-separated fields in place; returns how many. */
static int split(char *text, char **field, int most) {
    int n = 0;
    field[n++] = text;
    while (n < most && (text = strchr(text, ',')) != NULL) {
        *text++ = '\0';
        field[n++] = text;
    }
    return n;
}

/* --- the settings: owner and interval, kept in the file system ----------------- */

static char owner[NUMBER];
static int interval;         /* seconds between reports, 0: none */
static unsigned pending_crc; /* the checksum of the package the last reset was to install, 0: none */

/* Hexadecimal digits, as the settings file keeps a checksum. */
static unsigned hex(const char *s) {
    unsigned v = 0;
    for (;; ++s) {
        if (*s >= '0' && *s <= '9')
            v = v * 16 + (unsigned)(*s - '0');
        else if ((*s | 0x20) >= 'a' && (*s | 0x20) <= 'f')
            v = v * 16 + (unsigned)((*s | 0x20) - 'a' + 10);
        else
            return v;
    }
}

static void read_settings(void) {
    char text[256], *line, *next;
    int n;
    KVFILE *f = kAPI_fopen(SETTINGS_FILE, "r");
    if (f == NULL) return; /* first start: no owner yet, no reports */
    n = kAPI_fread(text, 1, sizeof text - 1, f);
    kAPI_fclose(f);
    text[n > 0 ? n : 0] = '\0';
    for (line = text; line != NULL; line = next) {
        char *hash, *eq;
        if ((next = strchr(line, '\n')) != NULL) *next++ = '\0';
        if ((hash = strchr(line, '#')) != NULL) *hash = '\0';
        if ((eq = strchr(line, '=')) == NULL) continue;
        *eq = '\0';
        if (strcmp(trim(line), "owner") == 0) copy(owner, sizeof owner, trim(eq + 1));
        if (strcmp(trim(line), "interval") == 0) interval = (int)(millionths(trim(eq + 1)) / 1000000);
        if (strcmp(trim(line), "update") == 0) pending_crc = hex(trim(eq + 1));
    }
}

static void write_settings(void) {
    char text[128];
    int n = kAPI_Snprintf(text, sizeof text, "owner = %s\ninterval = %d\n", owner, interval);
    if (pending_crc != 0) n += kAPI_Snprintf(text + n, (int)sizeof text - n, "update = %08x\n", pending_crc);
    KVFILE *f = kAPI_fopen(SETTINGS_FILE, "w");
    if (f == NULL || kAPI_fwrite(text, 1, (size_t)n, f) != n) kAPI_Debug("settings not saved\n");
    if (f != NULL) kAPI_fclose(f);
}

/* --- the position task ----------------------------------------------------------- */

/* +CGNSSINFO: <fix>,<GPS>,<GLONASS>,<BeiDou>,<lat>,<N/S>,<lon>,<E/W>,<date>,<utc>,<alt>,<knots>,<course>,...
 * with the fields empty while there is no fix.  Returns 1 and fills `f`
 * for a report with a fix. */
static int parse_position_report(char *text, struct fix *f) {
    char *field[16], *colon = strchr(text, ':');
    const char *utc;
    if (colon == NULL || split(trim(colon + 1), field, 16) < 13 || field[4][0] == '\0') return 0;
    f->lat = nmea_degrees(field[4]) * (field[5][0] == 'S' ? -1 : 1);
    f->lon = nmea_degrees(field[6]) * (field[7][0] == 'W' ? -1 : 1);
    utc = field[9]; /* hhmmss.ss */
    kAPI_Snprintf(f->utc, sizeof f->utc, "%.2s:%.2s:%.2s", utc, utc + 2, utc + 4);
    f->kmh = (int)((millionths(field[11]) * 1852 / 1000 + 500000) / 1000000); /* knots */
    f->heading = (int)(millionths(field[12]) / 1000000);
    return 1;
}

/* Asks the network where the serving cell is; the answer comes to `positions`. */
static int ask_cell_location(int request, int seconds_without_fix) {
    KV_LBS_RETURNCODE rc = kAPI_LocGet(request, positions, 30);
    if (rc != KV_LBS_SUCCESS) {
        kAPI_Debug("cell location not asked (result %d)\n", (int)rc);
        return 0;
    }
    kAPI_Debug("no GPS fix for %d s: asking for the cell's location\n", seconds_without_fix);
    return 1;
}

/* "<latitude>,<longitude>,<accuracy>" from a cell location answer. */
static void take_cell_location(char *text) {
    char *field[3], lat[16], lon[16];
    if (split(text, field, 3) < 3) return;
    kAPI_MutexLock(where_lock, FOREVER);
    if (!where.have_fix) {
        where.have_cell = 1;
        where.cell_lat = (long)millionths(field[0]);
        where.cell_lon = (long)millionths(field[1]);
        where.cell_accuracy = (int)(millionths(field[2]) / 1000000);
    }
    kAPI_MutexUnLock(where_lock);
    format_degrees(lat, sizeof lat, (long)millionths(field[0]));
    format_degrees(lon, sizeof lon, (long)millionths(field[1]));
    kAPI_Debug("cell location: %s,%s within %d m\n", lat, lon, (int)(millionths(field[2]) / 1000000));
}

static void position_task(void *arg) {
    int without_fix = 0;    /* seconds */
    int cell_asked_at = -1; /* `without_fix` when cell location was last asked, -1: not since the fix */
    int request = 0;
    (void)arg;
    kAPI_UrcRefRegister(positions, REPORT_KIND_POSITION);
    kAPI_GnssPowerStatusSet(KV_GNSS_POWER_ON);
    if (kAPI_GNSSInfoGet(1) != KV_GNSS_RETURN_CODE_OK) kAPI_Debug("the receiver gives no position reports\n");
    for (;;) {
        KAV_MSG_T msg;
        if (kAPI_MsgQRecv(positions, &msg, FOREVER) != KV_SUCCESS) continue;
        if (msg.msg_id == MSG_POSITION_REPORT && msg.arg3 != NULL) {
            struct fix f;
            int fix = parse_position_report((char *)msg.arg3, &f);
            kAPI_MutexLock(where_lock, FOREVER);
            if (fix && !where.have_fix) kAPI_Debug("GPS fix at %s UTC\n", f.utc);
            if (!fix && where.have_fix) kAPI_Debug("GPS fix lost\n");
            where.have_fix = fix;
            if (fix) {
                where.last = f;
                where.have_last_fix = 1;
                where.have_cell = 0; /* the fix supersedes it */
            }
            kAPI_MutexUnLock(where_lock);
            if (fix) {
                without_fix = 0;
                cell_asked_at = -1;
            } else if (++without_fix >= NO_FIX_SECONDS &&
                       (cell_asked_at < 0 || without_fix - cell_asked_at >= CELL_REFRESH_SECONDS)) {
                if (ask_cell_location(++request, without_fix)) cell_asked_at = without_fix;
            }
        } else if (msg.msg_id == MSG_CELL_LOCATION) {
            if (msg.arg1 == KV_LBS_SUCCESS && msg.arg3 != NULL)
                take_cell_location((char *)msg.arg3);
            else
                kAPI_Debug("cell location failed (result %d)\n", msg.arg1);
        }
        if (msg.arg3 != NULL) kAPI_Free(msg.arg3);
    }
}

/* The position as an SMS text. */
static void describe_position(char *out, int size) {
    char lat[16], lon[16];
    int n;
    kAPI_MutexLock(where_lock, FOREVER);
    if (where.have_fix) {
        format_degrees(lat, sizeof lat, where.last.lat);
        format_degrees(lon, sizeof lon, where.last.lon);
        kAPI_Snprintf(out, size, "GPS fix %s UTC, %d km/h heading %d: geo:%s,%s", where.last.utc, where.last.kmh,
            where.last.heading, lat, lon);
    } else {
        if (where.have_cell) {
            format_degrees(lat, sizeof lat, where.cell_lat);
            format_degrees(lon, sizeof lon, where.cell_lon);
            n = kAPI_Snprintf(
                out, size, "No GPS fix. Cell location within %d m: geo:%s,%s", where.cell_accuracy, lat, lon);
        } else {
            n = kAPI_Snprintf(out, size, "No GPS fix and no cell location yet");
        }
        if (where.have_last_fix) {
            format_degrees(lat, sizeof lat, where.last.lat);
            format_degrees(lon, sizeof lon, where.last.lon);
            kAPI_Snprintf(out + n, size - n, "; last fix %s UTC: geo:%s,%s", where.last.utc, lat, lon);
        }
    }
    kAPI_MutexUnLock(where_lock);
}

/* --- the main task: network, commands, reports ----------------------------------- */

static int packet_data; /* the context is up */

/* +CREG <stat>: 1 registered (home), 5 registered (roaming). */
static int registered(void) {
    int stat = 0;
    return kAPI_NetworkGetCreg(&stat) == 0 && (stat == 1 || stat == 5);
}

/* Brings packet data up when registered; cell location and downloads need it. */
static void bring_packet_data_up(void) {
    if (packet_data || !registered()) return;
    packet_data = kAPI_TcpipPdpActive(1, 0) == 0;
    if (packet_data) kAPI_Debug("packet data up\n");
}

/* One SMS in text mode; waits until it went out (or did not). */
static void send_sms(const char *number, const char *text) {
    KV_SMSReturnCode rc =
        kAPI_SmsSendMsg(1, (UINT8 *)(char *)text, (UINT16)strlen(text), (UINT8 *)(char *)number, commands);
    if (rc == KV_SMS_SUCESS)
        kAPI_Debug("sent to %s: %s\n", number, text);
    else
        kAPI_Debug("not sent to %s (result %d): %s\n", number, (int)rc, text);
}

/* What a failed download says, in a few words. */
static const char *download_failure(KVAppDwonLoadReturnCode rc) {
    switch (rc) {
        case KV_APP_DOWNLOAD_PDP_ACTIVE_FAIL: return "no packet data";
        case KV_APP_DOWNLOAD_OPERATION_BUSY: return "busy";
        case KV_APP_DOWNLOAD_CONN_REJECT: return "no connection to the server";
        case KV_APP_DOWNLOAD_DOMAIN_UNKNOWN: return "unknown server";
        case KV_APP_DOWNLOAD_SEND_ERR:
        case KV_APP_DOWNLOAD_RECV_ERR: return "transfer broken off";
        case KV_APP_DOWNLOAD_PARAM_INVALID: return "bad URL";
        case KV_APP_DOWNLOAD_FILE_NOT_EXIST: return "no such package";
        case KV_APP_DOWNLOAD_OPEN_PARTITION_FAIL:
        case KV_APP_DOWNLOAD_WRITE_PARTITION_FAIL:
        case KV_APP_DOWNLOAD_NO_MEMORY: return "no room for it";
        case KV_APP_DOWNLOAD_FAIL: return "damaged package or server error";
        default: return "download failed";
    }
}

/* Downloads the package at `url`, checks it and restarts to install it.
 * The platform checks a download (its length and checksum against its
 * header) and keeps a package only when it is sound; the tracker asks it
 * once more (kAPI_AppPackageCrc) before the reset, since a reset with a
 * damaged package waiting would leave it without an update.  Any failure is
 * answered and the tracker goes on as it is. */
static void update(const char *from, const char *url) {
    char answer[SMS_TEXT];
    KVAppDownloadPram download;
    KVAppPackageInfo package;
    KVAppDwonLoadReturnCode rc;
    int checked;
    bring_packet_data_up();
    download.mod = KV_APP_DOWNLOAD_HTTP_MOD;
    download.url = (INT8 *)(char *)url;
    download.recvtimeout = 60; /* seconds to connect, and without data, before it gives up */
    kAPI_Debug("downloading %s\n", url);
    rc = kAPI_AppDownload(&download);
    if (rc != KV_APP_DOWNLOAD_SUCESSED) {
        kAPI_Snprintf(answer, sizeof answer, "Update refused: %s (download result %d); no restart",
            download_failure(rc), (int)rc);
        kAPI_Debug("%s\n", answer);
        send_sms(from, answer);
        return;
    }
    memset(&package, 0, sizeof package);
    checked = kAPI_AppPackageCrc(&package);
    if (checked != 0 || !package.hasPackage) {
        kAPI_Snprintf(answer, sizeof answer, "Update refused: the package is damaged (check %d); no restart", checked);
        kAPI_Debug("%s\n", answer);
        send_sms(from, answer);
        return;
    }
    kAPI_Snprintf(
        answer, sizeof answer, "Update checked (%u bytes, crc %08x): restarting", package.binSize, package.crcValue);
    kAPI_Debug("%s\n", answer);
    send_sms(from, answer);
    pending_crc = package.crcValue; /* to tell the owner, after the restart, what was installed */
    write_settings();
    kAPI_SysReset(); /* the platform installs the package as it starts */
}

/* At the start after an update: whether the package installed is the one
 * the update checked. */
static void confirm_update(char *text, int size) {
    KVAppPackageInfo package;
    memset(&package, 0, sizeof package);
    if (kAPI_AppPackageCrc(&package) == 0 && package.hasPackage && package.crcValue == pending_crc)
        kAPI_Snprintf(text, size, "Update installed (crc %08x); reporting every %d s", pending_crc, interval);
    else
        kAPI_Snprintf(text, size, "Update not installed; reporting every %d s", interval);
    pending_crc = 0;
    write_settings();
}

/* The reply to a command, empty for none. */
static void obey(const char *from, char *text, char *reply, int size, UINT32 *next_report) {
    char *command = trim(text);
    char *c;
    reply[0] = '\0';
    for (c = command; *c != '\0' && *c != ' '; ++c) /* the keyword in upper case */
        if (*c >= 'a' && *c <= 'z') *c = (char)(*c - 'a' + 'A');
    if (strcmp(command, "WHERE") == 0 || strcmp(command, "WHERE?") == 0) {
        describe_position(reply, size);
    } else if (strncmp(command, "SET ", 4) == 0) {
        char *what = trim(command + 4);
        int seconds, valid;
        for (c = what; *c != '\0' && *c != ' '; ++c)
            if (*c >= 'a' && *c <= 'z') *c = (char)(*c - 'a' + 'A');
        valid = strncmp(what, "INTERVAL ", 9) == 0;
        seconds = valid ? (int)(millionths(trim(what + 9)) / 1000000) : -1;
        if (!valid || (seconds != 0 && seconds < MIN_INTERVAL) || seconds > MAX_INTERVAL) {
            kAPI_Snprintf(
                reply, size, "Usage: SET INTERVAL <seconds> (%d to %d; 0: no reports)", MIN_INTERVAL, MAX_INTERVAL);
        } else {
            interval = seconds;
            write_settings();
            *next_report = kAPI_GetTicks() + (UINT32)interval * SECOND;
            if (interval)
                kAPI_Snprintf(reply, size, "Reporting every %d s", interval);
            else
                kAPI_Snprintf(reply, size, "Reports off");
        }
    } else if (strncmp(command, "UPDATE ", 7) == 0) {
        update(from, trim(command + 7)); /* answers itself; returns only when it failed */
    } else {
        kAPI_Snprintf(reply, size, "Commands: WHERE, SET INTERVAL <seconds>, UPDATE <url>");
    }
}

/* A message routed to us: "<stat>","<originator>",,"<time>"\r\n<text> */
static void on_sms(char *message, UINT32 *next_report) {
    char from[NUMBER], reply[SMS_TEXT];
    char *number = strstr(message, "\",\""), *end, *text = strstr(message, "\r\n");
    if (number == NULL || text == NULL || (end = strchr(number + 3, '"')) == NULL) return;
    *end = '\0';
    copy(from, sizeof from, number + 3);
    text += 2;
    kAPI_Debug("SMS from %s: %s\n", from, text);
    if (owner[0] == '\0') {
        copy(owner, sizeof owner, from); /* the first to command owns the tracker */
        write_settings();
        kAPI_Debug("owner: %s\n", owner);
    } else if (strcmp(from, owner) != 0) {
        kAPI_Debug("not the owner: ignored\n");
        return;
    }
    obey(from, text, reply, sizeof reply, next_report);
    if (reply[0] != '\0') send_sms(from, reply);
}

void app_main(void *service_table) {
    kTaskRef position;
    UINT32 next_report = 0;

    get_kAPI(service_table);
    kAPI_MutexCreate(&where_lock, 0);
    kAPI_MsgQCreate(&positions, "positions", sizeof(KAV_MSG_T), 16, 0);
    kAPI_MsgQCreate(&commands, "commands", sizeof(KAV_MSG_T), 16, 0);
    read_settings();
    kAPI_Debug("tracker started; owner %s, reports every %d s\n", owner[0] ? owner : "none yet", interval);
    kAPI_TaskCreate(&position, NULL, 4096, 60, "position", position_task, NULL);

    /* New messages are routed to the queue as text (+CNMI 2,2), not stored;
     * the modem posts them to the queue the SMS services name. */
    kAPI_SmsSetNewMsgInd(2, 2, 0, 0, 0, 1);
    kAPI_SmsDelAllMsg(commands);
    kAPI_TcpipPdpDeactiveNotify(commands);

    while (!registered()) kAPI_TaskSleep(SECOND / 2);
    bring_packet_data_up();
    if (owner[0] != '\0') { /* tell the owner that the tracker is back, and after an update how it went */
        char text[SMS_TEXT];
        if (pending_crc != 0)
            confirm_update(text, sizeof text);
        else
            kAPI_Snprintf(text, sizeof text, "Tracker started; reporting every %d s", interval);
        kAPI_Debug("%s\n", text);
        send_sms(owner, text);
    }
    next_report = kAPI_GetTicks() + (UINT32)interval * SECOND;

    for (;;) {
        KAV_MSG_T msg = {0, 0, 0, NULL};
        UINT32 wait = FOREVER, now = kAPI_GetTicks();
        if (interval) wait = (INT32)(next_report - now) > 0 ? next_report - now : 0;
        if (!packet_data && wait > 5 * SECOND) wait = 5 * SECOND; /* try again in a while */
        if (kAPI_MsgQRecv(commands, &msg, wait) == KV_SUCCESS) {
            if (msg.msg_id == MSG_SMS_ARRIVED && msg.arg3 != NULL) {
                on_sms((char *)msg.arg3, &next_report);
            } else if (msg.msg_id == MSG_PDP_DOWN) {
                kAPI_Debug("packet data went down\n");
                packet_data = 0;
            }
            if (msg.arg3 != NULL) kAPI_Free(msg.arg3);
        }
        bring_packet_data_up();
        if (interval && owner[0] != '\0' && (INT32)(kAPI_GetTicks() - next_report) >= 0) {
            char text[SMS_TEXT] = "Report: ";
            describe_position(text + 8, sizeof text - 8);
            send_sms(owner, text);
            next_report += (UINT32)interval * SECOND;
            if ((INT32)(kAPI_GetTicks() - next_report) >= 0) next_report = kAPI_GetTicks() + (UINT32)interval * SECOND;
        }
    }
}

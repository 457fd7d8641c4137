// The GNSS receiver (gnss group): power, start modes, NMEA output and the
// position reports, replaying the sky of an NMEA log (--gnss-nmea) in
// simulated time.  Without a log the receiver never has a fix; once the log
// has ended it has none either.
//
// The log is the world's: its first epoch is at the start of the run and it
// goes on across resets, whether the receiver is on or not.  Module side:
// the application's records come from api.h.
#include "api.h"
#include "frame.h"
#include "net_units.h"
#include "nmea.h"
#include "reports.h"
#include "user_input.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace kavron::sim {
namespace gnss {
namespace {

constexpr unsigned kAllSentences = 0xFF;
// A log's epoch closer than this to the next one the rate allows still
// goes out (logs round their times).
constexpr std::uint64_t kRateSlackMs = 10;
// The sky of a log ends this long after its last epoch.
constexpr std::uint64_t kLastEpochMs = 1000;

nmea::Log g_log;
std::string g_log_path;

struct Receiver {
    bool on = false;
    KV_Gnss_Start_Mode start = KV_GNSS_START_COLD;
    std::uint64_t fix_from_ms = 0;  // sky time from which the receiver may have a fix
    bool output = false;            // NMEA sentences to the reports
    unsigned rate_hz = 1;
    unsigned sentences = kAllSentences;
    KV_Gnss_Baud_Rate baud = KV_GNSS_BAUD_RATE_115200;
    KV_Gnss_Mode mode = KV_GNSS_MODE_GPS_GLONASS_GALILEO_SBAS_QZSS;
    KV_Gnss_Ap_Flash_Status ap_flash = KV_GNSS_AP_FLASH_OFF;
    std::size_t next_epoch = 0;  // the next one to send
    bool sent_any = false;
    std::uint64_t last_sent_ms = 0;
    std::uint64_t output_id = 0;    // the pending at_tick of the output, 0 none
    int info_period_s[2] = {0, 0};  // periodic reports of GPSInfoGet, GNSSInfoGet
    std::uint64_t info_id[2] = {0, 0};
    std::string selection_text;
};
Receiver g_rx;

bool opt_nmea(const char *value, std::string &error) {
    const std::string path = value != nullptr ? value : "";
    std::string text, why;
    if (!read_input_file(path, text, why)) {
        error = "--gnss-nmea: " + why;
        return false;
    }
    if (!nmea::parse_log(text, g_log, why)) {
        error = "--gnss-nmea: " + escaped(path) + ": " + why;
        return false;
    }
    g_log_path = path;
    return true;
}

const Option kOptions[] = {
    {"--gnss-nmea", "FILE", "the sky the GNSS receiver sees: an NMEA 0183 log replayed in simulated time", opt_nmea},
};

std::uint32_t tick() { return tick_ms() ? tick_ms() : 1; }
// Sky time: ms since the run began (the boots before this one included).
std::uint64_t sky_ms() { return run_ms_before_boot() + now_ticks() * tick(); }
std::uint64_t tick_of(std::uint64_t sky) {
    const std::uint64_t b = run_ms_before_boot();
    return sky > b ? (sky - b + tick() - 1) / tick() : 0;
}

std::uint64_t sky_end_ms() { return g_log.epochs.empty() ? 0 : g_log.epochs.back().offset_ms + kLastEpochMs; }

// The epoch the sky shows now, or null (no log, or the log has ended).
const nmea::Epoch *epoch_now() {
    const std::uint64_t now = sky_ms();
    if (g_log.epochs.empty() || now >= sky_end_ms()) return nullptr;
    const nmea::Epoch *e = nullptr;
    for (const nmea::Epoch &x : g_log.epochs) {
        if (x.offset_ms > now) break;
        e = &x;
    }
    return e;
}

// What the receiver knows now: a fix only when on, past its time to first
// fix, and the sky has one.
const nmea::Fix *fix_now() {
    if (!g_rx.on || sky_ms() < g_rx.fix_from_ms) return nullptr;
    const nmea::Epoch *e = epoch_now();
    return e != nullptr && e->fix.valid ? &e->fix : nullptr;
}

std::uint64_t start_delay_ms(KV_Gnss_Start_Mode m) {
    const char *key = m == KV_GNSS_START_HOT    ? "gnss-hot-start-ms"
                      : m == KV_GNSS_START_WARM ? "gnss-warm-start-ms"
                                                : "gnss-cold-start-ms";
    return static_cast<std::uint64_t>(std::atoi(net::modem_setting(key).c_str()));
}

// --- NMEA output ----------------------------------------------------------------

void stop_output_timer() {
    if (g_rx.output_id) cancel(g_rx.output_id);
    g_rx.output_id = 0;
}

void send_epoch(const nmea::Epoch &e) {
    for (const nmea::Sentence &s : e.sentences) {
        const unsigned bit = nmea::sentence_bit(s.type);
        if (bit != 0 && (g_rx.sentences & bit) == 0) continue;
        reports::post(reports::kNmea, 0, s.text + "\r\n");
    }
}

// Schedules the next epoch the receiver sends: from its first fix on, at
// the rate asked, until the log ends.
void schedule_output() {
    stop_output_timer();
    if (!g_rx.on || !g_rx.output) return;
    const std::uint64_t now = sky_ms();
    const std::uint64_t from = std::max(now, g_rx.fix_from_ms);
    const std::uint64_t gap = 1000 / g_rx.rate_hz;
    while (g_rx.next_epoch < g_log.epochs.size()) {
        const std::uint64_t at = g_log.epochs[g_rx.next_epoch].offset_ms;
        const bool too_soon = g_rx.sent_any && at + kRateSlackMs < g_rx.last_sent_ms + gap;
        if (at >= from && !too_soon) break;
        ++g_rx.next_epoch;
    }
    if (g_rx.next_epoch >= g_log.epochs.size()) return;
    const std::size_t index = g_rx.next_epoch;
    g_rx.output_id = at_tick(tick_of(g_log.epochs[index].offset_ms), [index] {
        g_rx.output_id = 0;
        const nmea::Epoch &e = g_log.epochs[index];
        send_epoch(e);
        g_rx.sent_any = true;
        g_rx.last_sent_ms = e.offset_ms;
        g_rx.next_epoch = index + 1;
        schedule_output();
    });
}

// --- reports of the position ------------------------------------------------------

std::string gps_info() {
    const nmea::Fix *f = fix_now();
    if (f == nullptr) return "+CGPSINFO: ,,,,,,,,\r\n";
    return "+CGPSINFO: " + f->lat + "," + f->ns + "," + f->lon + "," + f->ew + "," + f->date + "," + f->utc + "," +
           f->altitude + "," + f->speed_knots + "," + f->course + "\r\n";
}

std::string gnss_info() {
    const nmea::Fix *f = fix_now();
    if (f == nullptr) return "+CGNSSINFO: ,,,,,,,,,,,,,,,\r\n";
    const std::string mode = std::to_string(f->mode >= 2 ? f->mode : 2);
    return "+CGNSSINFO: " + mode + "," + std::to_string(f->in_view_gps) + "," + std::to_string(f->in_view_glonass) +
           "," + std::to_string(f->in_view_beidou) + "," + f->lat + "," + f->ns + "," + f->lon + "," + f->ew + "," +
           f->date + "," + f->utc + "," + f->altitude + "," + f->speed_knots + "," + f->course + "," + f->pdop + "," +
           f->hdop + "," + f->vdop + "\r\n";
}

void send_info(int which) { reports::post(reports::kGnssInfo, which, which == 0 ? gps_info() : gnss_info()); }

void stop_info(int which) {
    if (g_rx.info_id[which]) cancel(g_rx.info_id[which]);
    g_rx.info_id[which] = 0;
    g_rx.info_period_s[which] = 0;
}

void schedule_info(int which) {
    const std::uint64_t ticks = (static_cast<std::uint64_t>(g_rx.info_period_s[which]) * 1000 + tick() - 1) / tick();
    g_rx.info_id[which] = at_tick(now_ticks() + ticks, [which] {
        g_rx.info_id[which] = 0;
        if (!g_rx.on) return;
        send_info(which);
        schedule_info(which);
    });
}

// GPSInfoGet / GNSSInfoGet(period): one report now, and with a period of 1
// to 255 s one every period until a call with 0 or power off.
KV_Gnss_Return_Code info(int which, UINT8 period) {
    if (!g_rx.on || !reports::listening(reports::kGnssInfo)) return KV_GNSS_RETURN_CODE_ERROR;
    stop_info(which);
    send_info(which);
    if (period > 0) {
        g_rx.info_period_s[which] = period;
        schedule_info(which);
    }
    return KV_GNSS_RETURN_CODE_OK;
}

KV_Gnss_Return_Code gps_info_get(UINT8 period) { return info(0, period); }
KV_Gnss_Return_Code gnss_info_get(UINT8 period) { return info(1, period); }

// --- the services -------------------------------------------------------------------

// (Re)starts the receiver: no fix until its time to first fix has passed.
void start_receiver() {
    g_rx.fix_from_ms = sky_ms() + start_delay_ms(g_rx.start);
    g_rx.next_epoch = 0;
    g_rx.sent_any = false;
    schedule_output();
}

KV_Gnss_Return_Code power_set(KV_Gnss_Power_Status s) {
    if (s != KV_GNSS_POWER_ON && s != KV_GNSS_POWER_OFF) return KV_GNSS_RETURN_CODE_ERROR;
    if (s == KV_GNSS_POWER_ON) {
        if (!g_rx.on) {
            g_rx.on = true;
            start_receiver();
        }
        return KV_GNSS_RETURN_CODE_OK;
    }
    g_rx.on = false;
    stop_output_timer();
    stop_info(0);
    stop_info(1);
    return KV_GNSS_RETURN_CODE_OK;
}

KV_Gnss_Power_Status power_get() { return g_rx.on ? KV_GNSS_POWER_ON : KV_GNSS_POWER_OFF; }

KV_Gnss_Return_Code ap_flash_set(KV_Gnss_Ap_Flash_Status s) {
    if (s != KV_GNSS_AP_FLASH_ON && s != KV_GNSS_AP_FLASH_OFF) return KV_GNSS_RETURN_CODE_ERROR;
    g_rx.ap_flash = s;
    return KV_GNSS_RETURN_CODE_OK;
}

KV_Gnss_Ap_Flash_Status ap_flash_get() { return g_rx.ap_flash; }

KV_Gnss_Return_Code nmea_data_get(KV_Gnss_Output_Control c, KV_Gnss_Nmea_Data_Get way) {
    if (c == KV_GNSS_STOP_OUTPUT_NMEA_DATA) {
        g_rx.output = false;
        stop_output_timer();
        return KV_GNSS_RETURN_CODE_OK;
    }
    // The simulator has no receiver port: sentences go to the reports only.
    if (c != KV_GNSS_START_OUTPUT_NMEA_DATA || way != KV_GNSS_NMEA_DATA_GET_BY_URC) return KV_GNSS_RETURN_CODE_ERROR;
    g_rx.output = true;
    // from the epoch of now on
    g_rx.next_epoch = 0;
    g_rx.sent_any = false;
    schedule_output();
    return KV_GNSS_RETURN_CODE_OK;
}

KV_Gnss_Return_Code start_mode(KV_Gnss_Start_Mode m) {
    if (m != KV_GNSS_START_HOT && m != KV_GNSS_START_WARM && m != KV_GNSS_START_COLD) return KV_GNSS_RETURN_CODE_ERROR;
    g_rx.start = m;
    if (g_rx.on) start_receiver();
    return KV_GNSS_RETURN_CODE_OK;
}

KV_Gnss_Return_Code baud_set(KV_Gnss_Baud_Rate b) {
    if (b != KV_GNSS_BAUD_RATE_9600 && b != KV_GNSS_BAUD_RATE_115200 && b != KV_GNSS_BAUD_RATE_230400)
        return KV_GNSS_RETURN_CODE_ERROR;
    g_rx.baud = b;
    return KV_GNSS_RETURN_CODE_OK;
}

KV_Gnss_Baud_Rate baud_get() { return g_rx.baud; }

KV_Gnss_Return_Code mode_set(KV_Gnss_Mode m) {
    if (m < KV_GNSS_MODE_GPS_L1_SBAS_QZSS || m >= KV_GNSS_MODE_MAX) return KV_GNSS_RETURN_CODE_ERROR;
    g_rx.mode = m;
    return KV_GNSS_RETURN_CODE_OK;
}

KV_Gnss_Mode mode_get() { return g_rx.mode; }

KV_Gnss_Return_Code rate_set(KV_Gnss_Nmea_Rate r) {
    if (r != KV_GNSS_NMEA_UPDATE_RATE_1HZ && r != KV_GNSS_NMEA_UPDATE_RATE_2HZ && r != KV_GNSS_NMEA_UPDATE_RATE_5HZ &&
        r != KV_GNSS_NMEA_UPDATE_RATE_10HZ)
        return KV_GNSS_RETURN_CODE_ERROR;
    g_rx.rate_hz = static_cast<unsigned>(r);
    return KV_GNSS_RETURN_CODE_OK;
}

KV_Gnss_Nmea_Rate rate_get() { return static_cast<KV_Gnss_Nmea_Rate>(g_rx.rate_hz); }

KV_Gnss_Return_Code sentence_set(unsigned short mask) {
    if ((mask & ~kAllSentences) != 0) return KV_GNSS_RETURN_CODE_ERROR;
    g_rx.sentences = mask;
    return KV_GNSS_RETURN_CODE_OK;
}

// The types selected, as text ("GGA,GSA,RMC"); the platform's buffer, valid
// until the next call.
UINT8 *sentence_get() {
    g_rx.selection_text.clear();
    for (std::size_t i = 0; i < nmea::kSentenceBitCount; ++i) {
        if ((g_rx.sentences & nmea::kSentenceBits[i].bit) == 0) continue;
        if (!g_rx.selection_text.empty()) g_rx.selection_text += ',';
        g_rx.selection_text += nmea::kSentenceBits[i].type;
    }
    return reinterpret_cast<UINT8 *>(&g_rx.selection_text[0]);
}

// A command to the receiver: one whole sentence with a good checksum is
// taken (and has no effect here).
KV_Gnss_Return_Code send_cmd(char *cmd) {
    if (cmd == nullptr) return KV_GNSS_RETURN_CODE_ERROR;
    std::string s(cmd);
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
    const std::size_t star = s.rfind('*');
    if (s.size() < 4 || s[0] != '$' || star == std::string::npos || star + 3 != s.size())
        return KV_GNSS_RETURN_CODE_ERROR;
    const unsigned sum = static_cast<unsigned>(std::strtoul(s.substr(star + 1).c_str(), nullptr, 16));
    return nmea::checksum(s.substr(1, star - 1)) == sum ? KV_GNSS_RETURN_CODE_OK : KV_GNSS_RETURN_CODE_ERROR;
}

// Assistance data needs packet data; here it does not shorten the first fix.
KV_Gnss_Return_Code agps() { return net::data_path_up() ? KV_GNSS_RETURN_CODE_OK : KV_GNSS_CODE_CONNECT_ERROR; }

// --- the unit -----------------------------------------------------------------------

void defaults() {
    g_log = nmea::Log{};
    g_log_path.clear();
    g_rx = Receiver{};
}

void install() {
    SIM_SET(kAPI_GnssPowerStatusSet, power_set);
    SIM_SET(kAPI_GnssPowerStatusGet, power_get);
    SIM_SET(kAPI_GnssApFlashSet, ap_flash_set);
    SIM_SET(kAPI_GnssApFlashGet, ap_flash_get);
    SIM_SET(kAPI_GnssNmeaDataGet, nmea_data_get);
    SIM_SET(kAPI_GnssStartMode, start_mode);
    SIM_SET(kAPI_GnssBaudRateSet, baud_set);
    SIM_SET(kAPI_GnssBaudRateGet, baud_get);
    SIM_SET(kAPI_GnssModeSet, mode_set);
    SIM_SET(kAPI_GnssModeGet, mode_get);
    SIM_SET(kAPI_GnssNmeaRateSet, rate_set);
    SIM_SET(kAPI_GnssNmeaRateGet, rate_get);
    SIM_SET(kAPI_GnssNmeaSentenceSet, sentence_set);
    SIM_SET(kAPI_GnssNmeaSentenceGet, sentence_get);
    SIM_SET(kAPI_GPSInfoGet, gps_info_get);
    SIM_SET(kAPI_GNSSInfoGet, gnss_info_get);
    SIM_SET(kAPI_SendCmd2GNSS, send_cmd);
    SIM_SET(kAPI_AGPS, agps);
    SIM_SET(kAPI_GnssAgpsSeviceOpen, agps);
}

void begin() {
    if (continuing_run()) return;  // said when the run began
    if (g_log.bad_checksums > 0)
        say("gnss: %s: %d sentences with a bad checksum skipped", escaped(g_log_path).c_str(), g_log.bad_checksums);
}

// The receiver restarts with the module: off, its settings as at start
// (the boot's pending functions are gone with it).
void on_reset() { g_rx = Receiver{}; }

}  // namespace
}  // namespace gnss

extern const Unit unit_gnss;
const Unit unit_gnss = {
    .name = "gnss",
    .options = gnss::kOptions,
    .option_count = sizeof gnss::kOptions / sizeof gnss::kOptions[0],
    .defaults = gnss::defaults,
    .install = gnss::install,
    .begin = gnss::begin,
    .on_reset = gnss::on_reset,
};

}  // namespace kavron::sim

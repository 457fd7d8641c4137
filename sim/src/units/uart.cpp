// The `uart` and `usb` groups: three serial ports (KV_UART, KV_UART2,
// KV_UART3) and the USB serial port, each attachable to a pseudo-terminal,
// a loopback TCP listener or standard input and output (serial_host.h), or
// fed by a script in simulated time (serial_script.h); what the application
// writes to a port may be recorded with its simulated time.
//
// Conventions of the simulator:
// - Writes go out at once (the baud rate is stored, not simulated) and never
//   wait: a port without an attachment, or without a party on it, drops
//   what is written and reports it written, and so does an attached port
//   for what its party does not take at once (no flow control).  The bytes
//   an attached port dropped are counted and reported at the end of the run.
// - Reads never wait: they take what has arrived (0 when nothing has).
// - When bytes arrive, the application hears of it in platform context,
//   once per arrival: the callback of kAPI_UartRegisterCallbackEX gets
//   (port, bytes waiting, its argument); otherwise the callback of
//   kAPI_UartRegisterCallback gets (port, NULL); and a queue registered with
//   kAPI_UartRefRegister gets a message {msg_id = port number, arg1 = bytes
//   waiting, arg2 = 0, arg3 = NULL}. The USB callbacks get (NULL) and
//   (bytes waiting, argument). Bytes that came before the application
//   registered are announced when it registers.
// - kAPI_UartPrintf writes to KV_UART.
// - While a port is attached, simulated time does not run ahead of the wall
//   clock, so that an application waiting for bytes is neither declared
//   deadlocked nor rushed past the moment they come: from the start of the
//   run for a pseudo-terminal and a TCP port (whether or not a client is
//   connected yet), until the end of input for standard input.  A script
//   does not hold time: its lines arrive at their simulated time, at the
//   first tick at or after it, counted from the start of the run (through
//   resets, like the pin and network timelines); what arrives is announced
//   as any arrival.  What the application writes to a script's port goes
//   nowhere but the record, and is not counted as dropped.
// - The record (--uart-record, --usb-record) holds every write the port
//   accepted, one line a write with the run's simulated time in
//   milliseconds, in the script's own form: a record reads back as a script.
#include "api.h"
#include "device_options.h"
#include "frame.h"
#include "trace.h"
#include "raw_value.h"
#include "serial_host.h"
#include "serial_script.h"
#include "trace_events.h"
#include "user_input.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace kavron::sim {

namespace {

constexpr int kUsb = 0;  // index of the USB port; the UARTs are 1..3
constexpr int kPorts = 4;

struct Port {
    std::string attachment;  // from the command line ("" none)
    SerialLink link;
    bool enabled = true;  // kAPI_UartControl
    KVuartConfiguration config{};
    KV_Uart_Callback callback = nullptr;
    KV_Uart_CallbackEX callback_ex = nullptr;
    void *callback_arg = nullptr;
    kMsgQRef queue = nullptr;
    KV_Usb_Callback usb_callback = nullptr;
    KV_Usb_CallbackEX usb_callback_ex = nullptr;
    void *usb_arg = nullptr;
    std::atomic<bool> pending{false};
    std::atomic<bool> held{false};      // holds simulated time to the wall clock
    std::vector<SerialArrival> script;  // script:FILE, in time order
    std::string record_path;            // --uart-record, --usb-record ("" none)
    SerialRecord record;
    bool record_failed = false;  // said once a run
};

Port g_ports[kPorts];
// start_wall_ms() of the run's first boot: where the scripts' times count from.
std::int64_t g_run_start_ms = 0;

const char *port_name(int i) {
    static const char *kNames[kPorts] = {"usb", "uart 1", "uart 2", "uart 3"};
    return kNames[i];
}

const char *port_key(int i) {
    static const char *kKeys[kPorts] = {"usb", "uart1", "uart2", "uart3"};
    return kKeys[i];
}

Port *uart(KV_Uart_Port_Number n) {
    const int i = static_cast<int>(n);
    return i >= 1 && i <= 3 ? &g_ports[i] : nullptr;
}

void forget_app(Port &p) {
    p.enabled = true;
    p.config = KVuartConfiguration{};
    p.config.BaudRate = KV_UART_BAUD_115200;
    p.config.DataBits = KV_UART_WORD_LEN_8;
    p.config.StopBits = KV_UART_ONE_STOP_BIT;
    p.config.ParityBit = KV_UART_NO_PARITY_BITS;
    p.callback = nullptr;
    p.callback_ex = nullptr;
    p.callback_arg = nullptr;
    p.queue = nullptr;
    p.usb_callback = nullptr;
    p.usb_callback_ex = nullptr;
    p.usb_arg = nullptr;
}

// Platform context: tell the application that bytes are waiting.
void deliver(int i) {
    Port &p = g_ports[i];
    p.pending.store(false);
    const std::size_t waiting = p.link.available();
    if (waiting == 0) return;
    const int count = waiting > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(waiting);
    if (i == kUsb) {
        if (p.usb_callback_ex != nullptr)
            p.usb_callback_ex(count, p.usb_arg);
        else if (p.usb_callback != nullptr)
            p.usb_callback(nullptr);
        return;
    }
    if (!p.enabled) return;
    const auto number = static_cast<KV_Uart_Port_Number>(i);
    if (p.callback_ex != nullptr)
        p.callback_ex(number, count, p.callback_arg);
    else if (p.callback != nullptr)
        p.callback(number, nullptr);
    if (p.queue != nullptr) {
        KAV_MSG_T msg{};
        msg.msg_id = static_cast<UINT32>(i);
        msg.arg1 = count;
        if (queue_send(p.queue, &msg) != KV_SUCCESS)
            trace_note(
                i == 0 ? "usb" : "uart", "%s: the registered queue did not take the receive message", port_name(i));
    }
}

// Bytes that arrived before the application registered for them (or while
// the port was closed) are announced when it does.
void announce_waiting(int i) {
    Port &p = g_ports[i];
    if (p.link.available() > 0 && !p.pending.exchange(true)) post([i] { deliver(i); });
}

bool is_script(const Port &p) { return p.attachment.rfind("script:", 0) == 0; }

// Milliseconds of the run (across resets) at which this boot started.
std::uint64_t boot_start_ms() {
    const std::int64_t d = start_wall_ms() - g_run_start_ms;
    return d > 0 ? static_cast<std::uint64_t>(d) : 0;
}

// Simulated milliseconds since the start of the run, as the scripts count.
std::uint64_t run_ms() { return boot_start_ms() + now_ticks() * tick_ms(); }

void record_write(int i, const void *data, std::size_t n) {
    Port &p = g_ports[i];
    std::string why;
    if (n == 0 || p.record.write(run_ms(), data, n, why) || p.record_failed) return;
    p.record_failed = true;
    say("%s: the record %s lost a write: %s", port_name(i), quoted(p.record_path).c_str(), why.c_str());
}

int write_port(int i, const void *data, std::size_t n) {
    Port &p = g_ports[i];
    trace_note(i == 0 ? "usb" : "uart", "%s: wrote %zu byte(s)", port_name(i), n);
    record_write(i, data, n);
    if (p.link.is_open()) p.link.write(data, n);
    return static_cast<int>(n);
}

// Platform context: line `k` of port i's script arrives.
void arrive(int i, std::size_t k) {
    Port &p = g_ports[i];
    const SerialArrival &a = p.script[k];
    trace_note(i == 0 ? "usb" : "uart", "%s: %zu byte(s) arrive from the script (line %d)", port_name(i),
        a.bytes.size(), a.line);
    if (timeline_on()) timeline_instant(std::string(port_name(i)) + ": script line " + std::to_string(a.line));
    p.link.feed(a.bytes);
}

// Schedules the lines of port i's script that come after `after_ms` of the
// run (all of them with -1), each at the first tick of this boot at or
// after its time.
void schedule_script(int i, std::int64_t after_ms) {
    const std::uint64_t per = tick_ms() ? tick_ms() : 1;
    const std::uint64_t boot = boot_start_ms();
    const auto &script = g_ports[i].script;
    for (std::size_t k = 0; k < script.size(); ++k) {
        if (static_cast<std::int64_t>(script[k].at_ms) <= after_ms) continue;
        const std::uint64_t in_boot = script[k].at_ms > boot ? script[k].at_ms - boot : 0;
        at_tick((in_boot + per - 1) / per, [i, k] { arrive(i, k); });
    }
}

int uart_write(KV_Uart_Port_Number n, UINT8 *data, UINT32 len) {
    Port *p = uart(n);
    if (p == nullptr || (data == nullptr && len > 0) || !p->enabled || len > 0x7FFFFFFF) return -1;
    return write_port(static_cast<int>(n), data, len);
}

int uart_write_string(KV_Uart_Port_Number n, UINT8 *text) {
    if (text == nullptr) return -1;
    return uart_write(n, text, static_cast<UINT32>(std::strlen(reinterpret_cast<const char *>(text))));
}

int uart_read(KV_Uart_Port_Number n, unsigned char *buf, int len) {
    Port *p = uart(n);
    if (p == nullptr || buf == nullptr || len < 0 || !p->enabled) return -1;
    return static_cast<int>(p->link.read(buf, static_cast<std::size_t>(len)));
}

bool valid_config(const KVuartConfiguration &c) {
    static const int kBauds[] = {
        300, 600, 1200, 2400, 3600, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600, 1842000, 3686400};
    // The fields as the application stored them: any bits may be there.
    const long long rate = static_cast<long long>(raw_value(c.BaudRate));
    bool baud = false;
    for (int b : kBauds) baud = baud || rate == b;
    return baud && static_cast<unsigned>(raw_value(c.DataBits)) <= KV_UART_WORD_LEN_8 &&
           static_cast<unsigned>(raw_value(c.StopBits)) <= KV_UART_ONE_HALF_OR_TWO_STOP_BITS &&
           static_cast<unsigned>(raw_value(c.ParityBit)) <= KV_UART_ODD_PARITY_SELECT;
}

KV_Uart_Return_Code uart_set_config(KV_Uart_Port_Number n, const KVuartConfiguration *c) {
    Port *p = uart(n);
    if (p == nullptr || c == nullptr || !valid_config(*c)) return KV_UART_RETURN_CODE_ERROR;
    p->config = *c;
    return KV_UART_RETURN_CODE_OK;
}

KV_Uart_Return_Code uart_get_config(KV_Uart_Port_Number n, KVuartConfiguration *c) {
    Port *p = uart(n);
    if (p == nullptr || c == nullptr) return KV_UART_RETURN_CODE_ERROR;
    *c = p->config;
    return KV_UART_RETURN_CODE_OK;
}

KV_Uart_Return_Code uart_printf(const char *fmt, ...) {
    checkpoint();  // variadic: the frame cannot take it for this one
    if (fmt == nullptr) return KV_UART_RETURN_CODE_ERROR;
    va_list ap;
    va_start(ap, fmt);
    va_list again;
    va_copy(again, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    if (n < 0) {
        va_end(again);
        return KV_UART_RETURN_CODE_ERROR;
    }
    std::vector<char> text(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), fmt, again);
    va_end(again);
    if (!g_ports[KV_UART].enabled) return KV_UART_RETURN_CODE_ERROR;
    write_port(KV_UART, text.data(), static_cast<std::size_t>(n));
    return KV_UART_RETURN_CODE_OK;
}

KV_Uart_Rx_Status uart_rx_status(KV_Uart_Port_Number n, int) {
    Port *p = uart(n);
    if (p == nullptr) return KV_UART_RX_STATUS_MAX;
    return p->link.available() > 0 ? KV_UART_RX_BUSY : KV_UART_RX_IDEL;
}

KV_Uart_Return_Code uart_control(KV_Uart_Port_Number n, KV_Uart_Control c) {
    Port *p = uart(n);
    if (p == nullptr || (c != KV_UART_OPEN && c != KV_UART_CLOSE)) return KV_UART_RETURN_CODE_ERROR;
    p->enabled = c == KV_UART_OPEN;
    if (p->enabled) announce_waiting(static_cast<int>(n));
    return KV_UART_RETURN_CODE_OK;
}

int uart_ref_register(KV_Uart_Port_Number n, kMsgQRef q) {
    Port *p = uart(n);
    if (p == nullptr) return -1;
    p->queue = q;
    announce_waiting(static_cast<int>(n));
    return 0;
}

KV_Uart_Return_Code uart_register_callback(KV_Uart_Port_Number n, KV_Uart_Callback cb) {
    Port *p = uart(n);
    if (p == nullptr) return KV_UART_RETURN_CODE_ERROR;
    p->callback = cb;
    announce_waiting(static_cast<int>(n));
    return KV_UART_RETURN_CODE_OK;
}

KV_Uart_Return_Code uart_register_callback_ex(KV_Uart_Port_Number n, KV_Uart_CallbackEX cb, void *arg) {
    Port *p = uart(n);
    if (p == nullptr) return KV_UART_RETURN_CODE_ERROR;
    p->callback_ex = cb;
    p->callback_arg = arg;
    announce_waiting(static_cast<int>(n));
    return KV_UART_RETURN_CODE_OK;
}

KV_GPIOReturnCode uart_rs485_pin(KV_Uart_Port_Number n, KV_Module_GPIONumbers pin) {
    if (uart(n) == nullptr) return KV_GPIORC_INVALID_PORT_HANDLE;
    return static_cast<unsigned>(pin) < KV_MODULE_GPIO_MAX ? KV_GPIORC_OK : KV_GPIORC_INVALID_PIN_NUM;
}

KV_GPIOReturnCode uart_rs485_pin_ex(KV_Uart_Port_Number n, KV_Module_GPIONumbers pin, KV_UartRs485DeActiveLevel) {
    return uart_rs485_pin(n, pin);
}

KV_Usb_Vbus_Status usb_vbus() { return g_ports[kUsb].attachment.empty() ? USB_VBUS_LOW : USB_VBUS_HIGH; }

int usb_write(unsigned char *data, unsigned long len) {
    if (data == nullptr && len > 0) return -1;
    if (len > 0x7FFFFFFF) return -1;
    return write_port(kUsb, data, len);
}

int usb_read(unsigned char *buf, unsigned long len) {
    if (buf == nullptr) return -1;
    return static_cast<int>(g_ports[kUsb].link.read(buf, len > 0x7FFFFFFF ? 0x7FFFFFFF : len));
}

int usb_register_callback(KV_Usb_Callback cb) {
    g_ports[kUsb].usb_callback = cb;
    announce_waiting(kUsb);
    return 0;
}

int usb_register_callback_ex(KV_Usb_CallbackEX cb, void *arg) {
    g_ports[kUsb].usb_callback_ex = cb;
    g_ports[kUsb].usb_arg = arg;
    announce_waiting(kUsb);
    return 0;
}

void release(int i) {
    if (g_ports[i].held.exchange(false)) hold_to_wall_clock(-1);
}

// The option that attached port i, for messages.
std::string option_text(int i) {
    return i == kUsb ? "--usb " + g_ports[i].attachment : "--uart " + std::to_string(i) + "=" + g_ports[i].attachment;
}

// Attaches port i; `option` names the option for messages.  Standard input
// can feed one port only, and a TCP port number (other than 0) serves one
// port only.  A script is read and checked here, before anything runs.
bool attach(int i, const std::string &attachment, const char *option, std::string &error) {
    if (attachment.rfind("script:", 0) == 0) {
        const std::string path = attachment.substr(7);
        std::string text, why;
        std::vector<SerialArrival> script;
        if (!read_input_file(path, text, why)) {
            error = std::string(option) + ": " + why;
            return false;
        }
        if (!parse_serial_script(text, script, why)) {
            error = std::string(option) + ": " + escaped(path) + ": " + why;
            return false;
        }
        g_ports[i].attachment = attachment;
        g_ports[i].script = std::move(script);
        return true;
    }
    if (!SerialLink::valid_attachment(attachment, error)) {
        error = std::string(option) + ": " + error;
        return false;
    }
    const bool shared = attachment == "stdio" || (attachment.rfind("tcp:", 0) == 0 && attachment != "tcp:0");
    for (int j = 0; j < kPorts; ++j) {
        if (j != i && shared && g_ports[j].attachment == attachment) {
            error = std::string(option) + ": " + attachment + " is attached to " + port_name(j) + " already (" +
                    option_text(j) + ")";
            return false;
        }
    }
    g_ports[i].attachment = attachment;
    g_ports[i].script.clear();
    return true;
}

// Records port i's writes in `path`; one file records one port.
bool set_record(int i, const std::string &path, const char *option, std::string &error) {
    if (path.empty()) {
        error = std::string(option) + " needs a file name";
        return false;
    }
    for (int j = 0; j < kPorts; ++j) {
        if (j != i && g_ports[j].record_path == path) {
            error = std::string(option) + ": " + escaped(path) + " records " + port_name(j) + " already";
            return false;
        }
    }
    g_ports[i].record_path = path;
    return true;
}

bool opt_uart(const char *value, std::string &error) {
    const std::string v = value != nullptr ? value : "";
    const std::size_t eq = v.find('=');
    if (eq != 1 || v[0] < '1' || v[0] > '3') {
        error = "--uart takes N=ATTACHMENT with N 1, 2 or 3 (like 1=tcp:5000)";
        return false;
    }
    return attach(v[0] - '0', v.substr(2), "--uart", error);
}

bool opt_usb(const char *value, std::string &error) {
    return attach(kUsb, value != nullptr ? value : "", "--usb", error);
}

bool opt_uart_record(const char *value, std::string &error) {
    const std::string v = value != nullptr ? value : "";
    if (v.find('=') != 1 || v[0] < '1' || v[0] > '3') {
        error = "--uart-record takes N=FILE with N 1, 2 or 3 (like 1=uart1.out)";
        return false;
    }
    return set_record(v[0] - '0', v.substr(2), "--uart-record", error);
}

bool opt_usb_record(const char *value, std::string &error) {
    return set_record(kUsb, value != nullptr ? value : "", "--usb-record", error);
}

const Option kOptions[] = {
    {"--uart", "N=pty|tcp:PORT|stdio|script:FILE",
        "attach serial port N (1-3) to a pseudo-terminal, a loopback TCP port, stdio or a script in simulated time",
        opt_uart},
    {"--usb", "pty|tcp:PORT|stdio|script:FILE", "attach the USB serial port the same way", opt_usb},
    {"--uart-record", "N=FILE", "write what the application writes to serial port N, with its simulated time, to FILE",
        opt_uart_record},
    {"--usb-record", "FILE", "the same for the USB serial port", opt_usb_record},
};

void defaults() {
    for (Port &p : g_ports) {
        p.link.close();
        p.attachment.clear();
        p.pending.store(false);
        p.held.store(false);
        p.script.clear();
        p.record.close();
        p.record_path.clear();
        p.record_failed = false;
        forget_app(p);
    }
    g_run_start_ms = 0;
}

void install() {
    SIM_SET(kAPI_UartWrite, uart_write);
    SIM_SET(kAPI_UartRead, uart_read);
    SIM_SET(kAPI_UartWriteString, uart_write_string);
    SIM_SET(kAPI_UartSetConfig, uart_set_config);
    SIM_SET(kAPI_UartGetConfig, uart_get_config);
    SIM_SET(kAPI_UartPrintf, uart_printf);
    SIM_SET(kAPI_UartRxStatus, uart_rx_status);
    SIM_SET(kAPI_UartControl, uart_control);
    SIM_SET(kAPI_UartRefRegister, uart_ref_register);
    SIM_SET(kAPI_UartRegisterCallback, uart_register_callback);
    SIM_SET(kAPI_UartRegisterCallbackEX, uart_register_callback_ex);
    SIM_SET(kAPI_UartRs485DePinAssign, uart_rs485_pin);
    SIM_SET(kAPI_UartRs485DePinAssignEx, uart_rs485_pin_ex);
    SIM_SET(kAPI_UsbVbusDetect, usb_vbus);
    SIM_SET(kAPI_UsbVcomWrite, usb_write);
    SIM_SET(kAPI_UsbVcomRead, usb_read);
    SIM_SET(kAPI_UsbVcomRegisterCallback, usb_register_callback);
    SIM_SET(kAPI_UsbVcomRegisterCallbackEX, usb_register_callback_ex);
    keep_across_restart("uart", [] { return std::to_string(g_run_start_ms); });
    for (int i = 0; i < kPorts; ++i)
        keep_across_restart(port_key(i), [i] {
            Port &p = g_ports[i];
            if (!p.link.is_open()) return std::string();
            return std::string(p.held.load() ? "1 " : "0 ") + p.link.hand_over();
        });
}

// Opens every record and every attached port, or none: a record that cannot
// be written or a port that cannot be opened (a TCP port in use) refuses the
// session.
void begin() {
    const bool again = continuing_run();
    g_run_start_ms = start_wall_ms();
    if (const std::string *k = kept("uart")) g_run_start_ms = std::strtoll(k->c_str(), nullptr, 10);
    for (int i = 0; i < kPorts; ++i) {
        Port &p = g_ports[i];
        std::string error;
        if (p.record_path.empty() || p.record.open(p.record_path, again, error)) continue;
        refuse_start((i == kUsb ? "--usb-record: " : "--uart-record " + std::to_string(i) + ": ") + error);
        return;
    }
    for (int i = 0; i < kPorts; ++i) {
        Port &p = g_ports[i];
        if (p.attachment.empty()) continue;
        SerialLink::Hooks hooks;
        hooks.received = [i] {
            if (!g_ports[i].pending.exchange(true)) post([i] { deliver(i); });
        };
        hooks.connected = [i](bool up) {
            if (!up && g_ports[i].attachment == "stdio") release(i);
        };
        hooks.note = [i](const std::string &line) {
            const std::string text = std::string(port_name(i)) + ": " + line;
            post([text] { say("%s", text.c_str()); });
        };
        std::string error;
        if (continuing_run()) {
            // A restart of the program: the same terminal, listener and client.
            const std::string *k = kept(port_key(i));
            if (k == nullptr || k->size() < 2) continue;  // unattached since the run began
            if ((*k)[0] == '1') {
                p.held.store(true);
                hold_to_wall_clock(1);
            }
            if (!p.link.take_over(k->substr(2), std::move(hooks), error)) {
                release(i);
                say("%s: %s; the port stays unattached", port_name(i), error.c_str());
            } else if (is_script(p)) {
                schedule_script(i, static_cast<std::int64_t>(boot_start_ms()));
            }
            continue;
        }
        if (is_script(p)) {
            // The far side is the script: nothing to open, no wall clock to keep.
            p.link.open_script(std::move(hooks));
            schedule_script(i, -1);
            continue;
        }
        p.held.store(true);
        hold_to_wall_clock(1);
        if (!p.link.open(p.attachment, std::move(hooks), error)) {
            for (int j = 0; j <= i; ++j) {
                g_ports[j].link.close();
                release(j);
            }
            refuse_start(option_text(i) + ": " + error);
            return;
        }
    }
    if (continuing_run()) return;  // said when the run began
    for (int i = 0; i < kPorts; ++i) {
        Port &p = g_ports[i];
        if (p.attachment.empty() || is_script(p)) continue;
        if (p.attachment == "pty")
            say("%s: pseudo-terminal %s", port_name(i), p.link.describe().c_str());
        else if (p.attachment == "stdio")
            say("%s: standard input and output", port_name(i));
        else
            say("%s: listening on %s", port_name(i), p.link.describe().c_str());
    }
}

void end() {
    for (int i = 0; i < kPorts; ++i) {
        const unsigned long long lost = g_ports[i].link.is_open() ? g_ports[i].link.dropped() : 0;
        g_ports[i].link.close();
        g_ports[i].record.close();
        release(i);
        if (lost > 0) say("%s: dropped %llu byte%s written that nobody took", port_name(i), lost, lost == 1 ? "" : "s");
    }
}

void on_reset() {
    for (Port &p : g_ports) {
        p.pending.store(false);
        forget_app(p);
    }
    // The scripts are the world's: they go on from the time of the restart
    // (lines due at that very moment arrived in the old boot, and wait in
    // the port with the other bytes not read).
    for (int i = 0; i < kPorts; ++i)
        if (is_script(g_ports[i]) && g_ports[i].link.is_open())
            schedule_script(i, static_cast<std::int64_t>(boot_start_ms()));
}

}  // namespace

extern const Unit unit_uart = {
    .name = "uart",
    .options = kOptions,
    .option_count = sizeof kOptions / sizeof kOptions[0],
    .defaults = defaults,
    .install = install,
    .begin = begin,
    .end = end,
    .on_reset = on_reset,
};

}  // namespace kavron::sim

// kavron-run: starts a packaged application image (the .pkg that goes on the
// module, byte for byte) on the simulated platform.
//
//   kavron-run PACKAGE [--app-address A] [--ram-address A] [--ram-size N] [simulator options]
//
// This program is built for ARM Linux and runs under qemu-arm user mode, so
// that the image's own code runs and its calls through the service table
// land in the simulator's functions directly (the `kavron-run` command is
// the script that starts it so).  It checks the package as a platform would
// (package.c), places the payload at the image's address, fills the
// application's RAM with 0xA5 (a .bss left unzeroed shows), and then runs
// the simulator's session with the image's first byte, called in Thumb
// state with the service table, as the application's start routine.  At a
// reset the program starts again as a new image of itself (the frame's
// restart), which reads and places the package afresh: .data and .bss are
// as the start routine leaves them at every start.
//
// The addresses come from the image's description that kavron_add_application
// writes beside the package (<name>.image), else from the kit's defaults;
// the options override both.  An ELF beside the package (<name>.elf or
// <name>) that holds the same code names the functions in a crash report.

#include <signal.h>
#include <sys/ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "frame_internal.h"
#include "kavron_sim.h"
#include "package.h"

namespace kavron::sim {
int run_program(int argc, char **argv, void (*entry)(void *));
}

namespace {

// The kit's defaults (cmake/KavronApplication.cmake).
struct Layout {
    std::uint32_t app_address = 0x10000000u;
    std::uint32_t ram_address = 0x10100000u;
    std::uint32_t ram_size = 0x100000u;
};

Layout g_layout;
std::uint32_t g_image_length = 0;

void said(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void said(const char *fmt, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    std::fprintf(stderr, "kavron-run: %s\n", text);
    std::fflush(stderr);
}

// A number as the addresses are written: decimal or 0x hexadecimal, 32 bits.
bool parse_u32(const std::string &text, std::uint32_t &out) {
    if (text.empty()) return false;
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    if (digits.empty() || digits.size() > (hex ? 8u : 10u)) return false;
    std::uint64_t v = 0;
    for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        v = v * (hex ? 16 : 10) + static_cast<std::uint64_t>(d);
    }
    if (v > 0xFFFFFFFFull) return false;
    out = static_cast<std::uint32_t>(v);
    return true;
}

std::string stem_of(const std::string &package) {
    const std::size_t slash = package.rfind('/');
    const std::size_t dot = package.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) return package.substr(0, dot);
    return package;
}

// <name>.image: KEY = VALUE lines (app-address, ram-address, ram-size), '#'
// comments.  false: said why.
bool read_description(const std::string &path, Layout &layout) {
    std::ifstream in(path);
    if (!in) return true;  // none: the defaults
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        const auto trim = [](std::string s) {
            const std::size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
            return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
        };
        line = trim(line);
        if (line.empty()) continue;
        const std::size_t eq = line.find('=');
        const std::string key = eq == std::string::npos ? line : trim(line.substr(0, eq));
        const std::string value = eq == std::string::npos ? "" : trim(line.substr(eq + 1));
        std::uint32_t *field = key == "app-address"   ? &layout.app_address
                               : key == "ram-address" ? &layout.ram_address
                               : key == "ram-size"    ? &layout.ram_size
                                                      : nullptr;
        if (field == nullptr) continue;  // what a later kit adds
        if (!parse_u32(value, *field)) {
            said("%s: line %d: bad %s \"%s\"", path.c_str(), number, key.c_str(), value.c_str());
            return false;
        }
    }
    return true;
}

// ---- the image's function names, from its ELF -------------------------------

struct Symbol {
    std::uint32_t address;
    std::uint32_t size;
    std::string name;
};
std::vector<Symbol> g_symbols;  // sorted by address; read before the run, only read after
std::string g_elf_name;

std::uint32_t u32(const std::string &b, std::size_t at) {
    if (at + 4 > b.size()) return 0;
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
std::uint16_t u16(const std::string &b, std::size_t at) {
    if (at + 2 > b.size()) return 0;
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

// The function symbols of a 32-bit little-endian ARM ELF whose section at
// the image's address holds the payload's bytes; nothing for any other file.
void read_symbols(const std::string &path, const kavron_package &pkg) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    std::ostringstream all;
    all << in.rdbuf();
    const std::string b = all.str();
    if (b.size() < 52 ||
        b.compare(0, 4,
            "\x7f"
            "ELF") != 0 ||
        b[4] != 1 || b[5] != 1 || u16(b, 18) != 40)
        return;
    const std::uint32_t shoff = u32(b, 32);
    const std::uint16_t shentsize = u16(b, 46), shnum = u16(b, 48);
    if (shentsize < 40 || shoff == 0 || shoff + static_cast<std::uint64_t>(shnum) * shentsize > b.size()) return;
    bool matches = false;
    std::vector<Symbol> symbols;
    for (unsigned i = 0; i < shnum; ++i) {
        const std::size_t sh = shoff + static_cast<std::size_t>(i) * shentsize;
        const std::uint32_t type = u32(b, sh + 4), addr = u32(b, sh + 12), off = u32(b, sh + 16),
                            size = u32(b, sh + 20);
        // The section that starts the payload (PROGBITS at the image address).
        if (type == 1 && addr == g_layout.app_address && size > 0 && size <= pkg.length &&
            static_cast<std::uint64_t>(off) + size <= b.size())
            matches = std::memcmp(b.data() + off, pkg.payload, size) == 0;
        if (type != 2) continue;  // SHT_SYMTAB
        const std::uint32_t link = u32(b, sh + 24), entsize = u32(b, sh + 36);
        if (link >= shnum || entsize < 16) continue;
        const std::size_t strsh = shoff + static_cast<std::size_t>(link) * shentsize;
        const std::uint32_t stroff = u32(b, strsh + 16), strsize = u32(b, strsh + 20);
        if (static_cast<std::uint64_t>(stroff) + strsize > b.size() ||
            static_cast<std::uint64_t>(off) + size > b.size())
            continue;
        for (std::uint32_t at = off; at + entsize <= off + size; at += entsize) {
            const std::uint32_t name = u32(b, at), value = u32(b, at + 4), sz = u32(b, at + 8);
            const unsigned char info = static_cast<unsigned char>(b[at + 12]);
            if ((info & 0xF) != 2 || name >= strsize) continue;  // STT_FUNC
            const char *text = b.data() + stroff + name;
            const std::size_t len = strnlen(text, strsize - name);
            symbols.push_back({value & ~1u, sz, std::string(text, len)});
        }
    }
    if (!matches) {
        said("%s does not hold this package's code: the crash report gives addresses only", path.c_str());
        return;
    }
    std::sort(symbols.begin(), symbols.end(), [](const Symbol &a, const Symbol &c) { return a.address < c.address; });
    g_symbols = std::move(symbols);
    const std::size_t slash = path.rfind('/');
    g_elf_name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// ---- the crash report's line about the image (async-signal-safe) ------------

char *put(char *at, char *end, const char *text) {
    while (*text != '\0' && at < end) *at++ = *text++;
    return at;
}
char *put_hex(char *at, char *end, std::uint32_t v, int min_digits) {
    char digits[8];
    int k = 0;
    do {
        digits[k++] = "0123456789abcdef"[v & 0xF];
        v >>= 4;
    } while (v != 0 || k < min_digits);
    at = put(at, end, "0x");
    while (k > 0 && at < end) *at++ = digits[--k];
    return at;
}

bool in_image(std::uint32_t a) { return a >= g_layout.app_address && a - g_layout.app_address < g_image_length; }

// "0x10000134 (worker + 0x14)" or "0x10000134 (payload offset 0x134)".
char *put_place(char *at, char *end, std::uint32_t a) {
    at = put_hex(at, end, a, 8);
    const Symbol *best = nullptr;
    for (const Symbol &s : g_symbols) {  // sorted: the last one at or below
        if (s.address > a) break;
        if (a < s.address + std::max<std::uint32_t>(s.size, 1)) best = &s;
    }
    at = put(at, end, " (");
    if (best != nullptr) {
        at = put(at, end, best->name.c_str());
        at = put(at, end, " + ");
        at = put_hex(at, end, a - best->address, 1);
        at = put(at, end, " in ");
        at = put(at, end, g_elf_name.c_str());
    } else {
        at = put(at, end, "payload offset ");
        at = put_hex(at, end, a - g_layout.app_address, 1);
    }
    return put(at, end, ")");
}

void fault_in_image(int sig, const void *info, const void *context) {
    if (context == nullptr) return;
    const auto *uc = static_cast<const ucontext_t *>(context);
    const std::uint32_t pc = static_cast<std::uint32_t>(uc->uc_mcontext.arm_pc);
    const std::uint32_t lr = static_cast<std::uint32_t>(uc->uc_mcontext.arm_lr) & ~1u;
    char line[512];
    char *const end = line + sizeof line - 2;
    const bool fault = sig != SIGURG;  // else the watchdog's stop of a busy task
    char *at = put(line, end, "kavron-sim: ");
    if (in_image(pc)) {
        at = put(at, end, fault ? "the fault is in the image at " : "the task was in the image at ");
        at = put_place(at, end, pc);
    } else if (in_image(lr)) {
        at = put(at, end, fault ? "the fault is in the platform at " : "the task was in the platform at ");
        at = put_hex(at, end, pc, 8);
        at = put(at, end, ", called from the image at ");
        at = put_place(at, end, lr);
    } else {
        return;
    }
    if ((sig == SIGSEGV || sig == SIGBUS) && info != nullptr) {  // what it touched
        at = put(at, end, ", touching ");
        at = put_hex(at, end,
            static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(static_cast<const siginfo_t *>(info)->si_addr)),
            8);
    }
    *at++ = '\n';
    ssize_t w = ::write(STDERR_FILENO, line, static_cast<std::size_t>(at - line));
    (void)w;
}

// ---- the start ---------------------------------------------------------------

// The first task: the platform calls the image's first byte in Thumb state
// with the service table, as an ordinary function.
void start_image(void *service_table) {
    using Start = void (*)(void *);
    reinterpret_cast<Start>(static_cast<std::uintptr_t>(g_layout.app_address) | 1u)(service_table);
}

void usage(std::FILE *to) {
    std::fprintf(to,
        "usage: kavron-run PACKAGE [--app-address A] [--ram-address A] [--ram-size BYTES] [options]\n\n"
        "Starts the packaged application image PACKAGE (.pkg) on the simulated platform.\n\n"
        "  --app-address A        where the image is placed (default: from PACKAGE's .image "
        "description, else 0x10000000)\n"
        "  --ram-address A        the application's RAM (default: from the description, else 0x10100000)\n"
        "  --ram-size BYTES       its size (default: from the description, else 0x100000)\n\n");
}

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        usage(stdout);
        std::fflush(stdout);
        char name[] = "kavron-run PACKAGE", help[] = "--help";
        char *args[] = {name, help, nullptr};
        return kavron::sim::run_program(2, args, start_image);
    }
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
        char *args[] = {argv[0], argv[1], nullptr};
        return kavron::sim::run_program(2, args, start_image);
    }
    if (argc < 2 || argv[1][0] == '-') {
        usage(stderr);
        said("no package named: the first argument is the packaged image (.pkg)");
        return KAVRON_SIM_USAGE;
    }
    const std::string package = argv[1];
    const std::string stem = stem_of(package);

    Layout layout;
    if (!read_description(stem + ".image", layout)) return KAVRON_SIM_USAGE;
    // The simulator's arguments: ours taken out.
    std::vector<char *> rest{argv[0]};
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        std::uint32_t *field = a == "--app-address"   ? &layout.app_address
                               : a == "--ram-address" ? &layout.ram_address
                               : a == "--ram-size"    ? &layout.ram_size
                                                      : nullptr;
        if (field == nullptr) {
            rest.push_back(argv[i]);
            continue;
        }
        if (i + 1 >= argc || !parse_u32(argv[i + 1], *field)) {
            said("option %s wants an address or a size, decimal or 0x hexadecimal, up to 32 bits", a.c_str());
            return KAVRON_SIM_USAGE;
        }
        ++i;
    }
    g_layout = layout;
    if (layout.app_address % 4 != 0 || layout.ram_address % 4 != 0) {
        said("the image and RAM addresses must be multiples of 4");
        return KAVRON_SIM_USAGE;
    }

    kavron_package pkg;
    char why[1024];
    if (kavron_package_read(package.c_str(), &pkg, why, sizeof why) != 0) {
        // The packaging tool's words, one line each, then the refusal.
        std::istringstream lines(why);
        for (std::string line; std::getline(lines, line);) said("%s: %s", package.c_str(), line.c_str());
        said("%s: package refused, nothing started", package.c_str());
        return KAVRON_SIM_USAGE;
    }
    const std::uint64_t image_end = std::uint64_t{layout.app_address} + pkg.length;
    const std::uint64_t ram_end = std::uint64_t{layout.ram_address} + layout.ram_size;
    if (image_end > ram_end ? layout.ram_address < image_end && ram_end > layout.app_address
                            : layout.app_address < ram_end && image_end > layout.ram_address) {
        said("the image (%u bytes at %#x) and the RAM (%u bytes at %#x) overlap", static_cast<unsigned>(pkg.length),
            static_cast<unsigned>(layout.app_address), static_cast<unsigned>(layout.ram_size),
            static_cast<unsigned>(layout.ram_address));
        return KAVRON_SIM_USAGE;
    }
    void *image = kavron_package_map(layout.app_address, pkg.length);
    void *ram = kavron_package_map(layout.ram_address, layout.ram_size);
    if (image == nullptr || ram == nullptr) {
        said(
            "cannot place the %s at %#x here (qemu-arm could not map it): choose addresses qemu can map "
            "(--app-address, --ram-address)",
            image == nullptr ? "image" : "RAM",
            static_cast<unsigned>(image == nullptr ? layout.app_address : layout.ram_address));
        return KAVRON_SIM_USAGE;
    }
    std::memcpy(image, pkg.payload, pkg.length);
    __builtin___clear_cache(static_cast<char *>(image), static_cast<char *>(image) + pkg.length);
    std::memset(ram, 0xA5, layout.ram_size);
    g_image_length = pkg.length;

    for (const std::string &elf : {stem + ".elf", stem}) {
        if (elf != package && ::access(elf.c_str(), R_OK) == 0) {
            read_symbols(elf, pkg);
            break;
        }
    }
    kavron_package_free(&pkg);
    kavron::sim::set_fault_detail(fault_in_image);

    // A reset starts this program again with all of its arguments.
    kavron::sim::restart_with_arguments(argc, argv);
    rest.push_back(nullptr);
    return kavron::sim::run_program(static_cast<int>(rest.size() - 1), rest.data(), start_image);
}

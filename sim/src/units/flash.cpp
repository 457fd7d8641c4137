// The `flash`, `flash2` and `spiNor` groups: four NOR partitions, each a file
// in the storage directory's "flash" folder (app.bin, cusdata.bin, nvm.bin,
// spinor.bin), opened on first use.
//
// Results: the partition services return 0 for success and -1 for a
// failure; the external NOR flash returns KV_SPI_RC_OK / KV_SPI_RC_ERROR.
// Erases take an address and a length that are both multiples of the erase
// unit (4 KiB, or 64 KiB for the block erase).
#include "api.h"
#include "device_options.h"
#include "flash_host.h"
#include "frame.h"

#include <algorithm>
#include <cstring>

namespace kavron::sim {

namespace {

// Part indexes kInfo, State's arrays and kOptionNames, so those tables must keep the same order;
// kParts is the count (4) and serves as the array size.
enum Part { kApp, kCusdata, kNvm, kSpiNor, kParts };

struct PartInfo {
    const char *file;
    const char *label;
    std::uint64_t default_size;
};
// The default_size values seed State::size, and opt_size can replace them before the partition is
// first opened.
const PartInfo kInfo[kParts] = {
    {"app.bin", "application partition", 1024 * 1024},
    {"cusdata.bin", "customer-data partition", 256 * 1024},
    {"nvm.bin", "NVM partition", 64 * 1024},
    {"spinor.bin", "external NOR flash", 4 * 1024 * 1024},
};

// The unit's state, made afresh at session start (defaults).
struct State {
    // Sizes in bytes, read when a partition is opened and reported by cus_size and app_size.
    // opt_size accepts only multiples of 4096, and its largest value is 256 MiB, so the uint32
    // cast in open_part keeps the value.
    std::uint64_t size[kParts] = {
        kInfo[kApp].default_size, kInfo[kCusdata].default_size, kInfo[kNvm].default_size, kInfo[kSpiNor].default_size};
    NorPartition part[kParts];
    // Once a partition fails to open, it stays refused without a retry or a repeated message.
    // begin restores the flag from the kept text after a restart.
    bool failed[kParts] = {};
    bool warned_overwrite = false;
    bool said_no_int_address = false;  // a NOR buffer's address cannot travel in an int here
};

State &st() {
    static State s;
    return s;
}

// Opens a partition lazily, on its first read, program or erase, inside "<storage dir>/flash". It
// returns null without trying when storage_dir() is empty or an earlier attempt failed. On a new
// failure it says why and sets failed[p].
NorPartition *open_part(Part p) {
    State &s = st();
    if (s.part[p].is_open()) return &s.part[p];
    if (s.failed[p] || storage_dir().empty()) return nullptr;
    const std::string dir = storage_dir() + "/flash";
    make_dir(dir);
    std::string error;
    // open_in creates a missing file filled with 0xFF and grows a short one to the size. A larger
    // file keeps its extra bytes, which go unused.
    if (!s.part[p].open_in(dir, kInfo[p].file, static_cast<std::uint32_t>(s.size[p]), error)) {
        say("flash: %s: %s", kInfo[p].label, error.c_str());
        s.failed[p] = true;
        return nullptr;
    }
    return &s.part[p];
}

bool do_read(Part p, unsigned offset, void *buf, unsigned len) {
    NorPartition *n = open_part(p);
    return n != nullptr && n->read(offset, buf, len);
}

bool do_program(Part p, unsigned offset, const void *buf, unsigned len) {
    NorPartition *n = open_part(p);
    bool overwrote = false;
    if (n == nullptr || !n->program(offset, buf, len, overwrote)) return false;
    // warned_overwrite is shared by all four partitions, so only the first overwrite seen in any
    // of them is reported. NorPartition::program still stores the AND of old and new data every
    // time.
    if (overwrote && !st().warned_overwrite) {
        st().warned_overwrite = true;
        say("flash: %s written at 0x%x over data that was not erased: it now holds the AND of old and new "
            "(erase first; this is said once per run)",
            kInfo[p].label, offset);
    }
    return true;
}

bool do_erase(Part p, unsigned offset, unsigned len, std::uint32_t unit) {
    NorPartition *n = open_part(p);
    return n != nullptr && n->erase(offset, len, unit);
}

// Both services report a failure the same way: a partition that cannot open, a range outside the
// partition, or a host I/O error.
int rc(bool ok) { return ok ? 0 : -1; }
KV_SPI_ReturnCode spi_rc(bool ok) { return ok ? KV_SPI_RC_OK : KV_SPI_RC_ERROR; }

int read_app(unsigned int off, char *buf, unsigned int len) { return rc(do_read(kApp, off, buf, len)); }
int read_cus(unsigned int off, char *buf, unsigned int len) { return rc(do_read(kCusdata, off, buf, len)); }
int write_cus(unsigned int off, char *buf, unsigned int len) { return rc(do_program(kCusdata, off, buf, len)); }
// The erase services receive kSector as the unit. Offset and length must therefore be multiples of
// 4096, for example offset 8192 with length 4096; offset 100 is refused.
int erase_cus(unsigned int off, unsigned int len) { return rc(do_erase(kCusdata, off, len, NorPartition::kSector)); }
// Returns one past the last byte that is not 0xFF, for example 0x1234 when the last data byte sits
// at 0x1233. It returns 0 for an erased partition or one that cannot open. Each call rescans the
// whole partition.
unsigned int app_bin_size() {
    NorPartition *n = open_part(kApp);
    return n == nullptr ? 0 : n->data_end();
}
char *flash_type() {
    // A static array, so the returned non-const pointer stays valid and writable after the call.
    static char type[] = "NOR";
    return type;
}
// These two services report the configured sizes and never open the file, so they succeed even
// without storage.
unsigned int cus_size() { return static_cast<unsigned int>(st().size[kCusdata]); }
unsigned int app_size() { return static_cast<unsigned int>(st().size[kApp]); }
int read_nvm(unsigned int off, char *buf, unsigned int len) { return rc(do_read(kNvm, off, buf, len)); }
int write_nvm(unsigned int off, char *buf, unsigned int len) { return rc(do_program(kNvm, off, buf, len)); }
int erase_nvm(unsigned int off, unsigned int len) { return rc(do_erase(kNvm, off, len, NorPartition::kSector)); }

// The external NOR flash passes the buffer's address in an `int`, which holds
// a pointer only in the module's (and the default simulator's) 32-bit build.
void *buffer_from_int(int address) {
    // On a 64-bit build an int cannot carry a pointer, so the call is refused. The message is said
    // only once per run.
    if (sizeof(void *) > sizeof(int)) {
        if (!st().said_no_int_address)
            say("flash: the external NOR flash's read and write need the 32-bit build (a pointer in an int)");
        st().said_no_int_address = true;
        return nullptr;
    }
    // Converting through unsigned int zero-extends the value. A negative int, which is an address
    // at or above 2 GiB, then keeps its bit pattern.
    return reinterpret_cast<void *>(static_cast<std::uintptr_t>(static_cast<unsigned int>(address)));
}

// Only opens the file early so that an error is reported at init; the result is ignored.
void nor_init() { open_part(kSpiNor); }
KV_SPI_ReturnCode nor_list(void *buf, int len) {
    static const char kList[] = "kavron-sim NOR";
    if (buf == nullptr || len <= 0) return KV_SPI_RC_ERROR;
    // Copies at most len-1 bytes and always terminates the string. For example, with len 5 the
    // buffer holds "kavr" followed by NUL.
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(len) - 1, sizeof kList - 1);
    std::memcpy(buf, kList, n);
    static_cast<char *>(buf)[n] = '\0';
    return KV_SPI_RC_OK;
}
KV_SPI_ReturnCode nor_block_erase(int addr, int len) {
    // Negative values are refused before the implicit conversion to unsigned, which would
    // otherwise turn them into huge offsets. Alignment to 64 KiB is checked by
    // NorPartition::erase.
    return spi_rc(addr >= 0 && len >= 0 && do_erase(kSpiNor, addr, len, NorPartition::kBlock));
}
KV_SPI_ReturnCode nor_sector_erase(int addr, int len) {
    return spi_rc(addr >= 0 && len >= 0 && do_erase(kSpiNor, addr, len, NorPartition::kSector));
}
KV_SPI_ReturnCode nor_read(unsigned int addr, int buf, unsigned int len) {
    void *p = buffer_from_int(buf);
    return spi_rc(p != nullptr && do_read(kSpiNor, addr, p, len));
}
KV_SPI_ReturnCode nor_write(unsigned int addr, int buf, unsigned int len) {
    void *p = buffer_from_int(buf);
    return spi_rc(p != nullptr && do_program(kSpiNor, addr, p, len));
}
KV_SPI_ReturnCode nor_read_id(unsigned char *id) {
    if (id == nullptr) return KV_SPI_RC_ERROR;
    // Manufacturer 0 (none), memory type 0x40, capacity as log2 of the size.
    unsigned char log2 = 0;
    while ((1ULL << (log2 + 1)) <= st().size[kSpiNor]) ++log2;
    id[0] = 0x00;
    id[1] = 0x40;
    id[2] = log2;
    return KV_SPI_RC_OK;
}
// Chip select has no effect on the file-backed flash.
void nor_cs(char) {}

const char *const kOptionNames[kParts] = {
    "--flash-app-size", "--flash-cusdata-size", "--flash-nvm-size", "--spi-nor-size"};

// The template gives each Option entry its own function, and each one writes the size of its own
// partition.
template <Part P>
bool opt_size(const char *value, std::string &error) {
    std::uint64_t v = 0;
    if (!parse_bytes(value, NorPartition::kSector, 256ULL * 1024 * 1024, v, error)) {
        error = std::string(kOptionNames[P]) + ": " + error;
        return false;
    }
    // The value must be a whole number of 4 KiB sectors, the same rule NorPartition::open_at
    // enforces.
    if (v % NorPartition::kSector != 0) {
        error = std::string(kOptionNames[P]) + ": a partition size is a multiple of 4096 bytes";
        return false;
    }
    st().size[P] = v;
    return true;
}

const Option kOptions[] = {
    {kOptionNames[kApp], "BYTES", "size of the application partition (default 1M)", opt_size<kApp>},
    {kOptionNames[kCusdata], "BYTES", "size of the customer-data partition (default 256K)", opt_size<kCusdata>},
    {kOptionNames[kNvm], "BYTES", "size of the NVM partition (default 64K)", opt_size<kNvm>},
    {kOptionNames[kSpiNor], "BYTES", "size of the external NOR flash (default 4M)", opt_size<kSpiNor>},
};

void defaults() { renew(st()); }

void install() {
    SIM_SET(kAPI_ReadFlashAppPartition, read_app);
    SIM_SET(kAPI_ReadFlash, read_cus);
    SIM_SET(kAPI_WriteFlash, write_cus);
    SIM_SET(kAPI_EraseFlashSector, erase_cus);
    SIM_SET(kAPI_AppPartitionBinSize, app_bin_size);
    SIM_SET(kAPI_GetFlashType, flash_type);
    SIM_SET(kAPI_GetCusdataPartitionSize, cus_size);
    SIM_SET(kAPI_GetAppPartitionSize, app_size);
    SIM_SET(kAPI_ReadFlashNvmPartition, read_nvm);
    SIM_SET(kAPI_WriteFlashNvmPartition, write_nvm);
    SIM_SET(kAPI_EraseFlashNvmPartition, erase_nvm);
    SIM_SET(kAPI_ExtNorFlashInit, nor_init);
    SIM_SET(kAPI_ExtNorFlashShowSupportList, nor_list);
    SIM_SET(kAPI_ExtNorFlashBlock64kErase, nor_block_erase);
    SIM_SET(kAPI_ExtNorFlashSectorErase, nor_sector_erase);
    SIM_SET(kAPI_ExtNorFlashRead, nor_read);
    SIM_SET(kAPI_ExtNorFlashWrite, nor_write);
    SIM_SET(kAPI_ExtNorFlashReadID, nor_read_id);
    SIM_SET(kAPI_ExtNorFlashCs, nor_cs);
    // What has been said once a run stays said through a restart.
    keep_across_restart("flash", [] {
        // The kept text has one character for warned_overwrite and then one per partition. For
        // example, "10010" means a warning was given and the NVM partition failed.
        std::string text = st().warned_overwrite ? "1" : "0";
        for (bool f : st().failed) text += f ? "1" : "0";
        return text;
    });
}

void begin() {
    const std::string *k = kept("flash");
    // Kept text that is missing or of the wrong length (other than 5 characters) leaves the
    // defaults untouched.
    if (k == nullptr || k->size() != 1 + kParts) return;
    st().warned_overwrite = (*k)[0] == '1';
    for (std::size_t i = 0; i < kParts; ++i) st().failed[i] = (*k)[1 + i] == '1';
}

void end() {
    // Closes every file, and the next use reopens it through open_part. The failed flags stay as
    // they are.
    for (auto &p : st().part) p.close();
}

}  // namespace

extern const Unit unit_flash = {
    .name = "flash",
    .options = kOptions,
    .option_count = sizeof kOptions / sizeof kOptions[0],
    .defaults = defaults,
    .install = install,
    .begin = begin,
    .end = end,
};

}  // namespace kavron::sim

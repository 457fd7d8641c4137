// The service table record: every group at its first slot with its capacity.
#include <gtest/gtest.h>

#include <cstddef>

#include "table.h"

namespace {

// offset and size are in bytes within the record, while first_slot and capacity are in
// pointer-sized slots. The test converts slots to bytes to compare them.
struct GroupCase {
    const char *name;
    std::size_t offset;
    std::size_t size;
    unsigned first_slot;
    unsigned capacity;
};

// Stringizes the member name for failure messages and takes its offsetof and sizeof from
// _kAPIList.
#define KV_GROUP_CASE(name, first, capacity) \
    { #name, offsetof(_kAPIList, name), sizeof(_kAPIList::name), (first), (capacity) }

// The groups follow each other with no gap: each first slot is the previous first slot plus its
// capacity. For example, os at 5 plus 50 gives network at 55, and temp10 at 855 plus 30 ends at
// 885.
const GroupCase kGroups[] = {
    KV_GROUP_CASE(debug, 0, 5),
    KV_GROUP_CASE(os, 5, 50),
    KV_GROUP_CASE(network, 55, 40),
    KV_GROUP_CASE(simcard, 95, 10),
    KV_GROUP_CASE(sms, 105, 25),
    KV_GROUP_CASE(wifi, 130, 15),
    KV_GROUP_CASE(uart, 145, 15),
    KV_GROUP_CASE(gnss, 160, 30),
    KV_GROUP_CASE(systemSleep, 190, 5),
    KV_GROUP_CASE(gpio, 195, 10),
    KV_GROUP_CASE(pwm, 205, 5),
    KV_GROUP_CASE(pmu, 210, 10),
    KV_GROUP_CASE(spi, 220, 10),
    KV_GROUP_CASE(bus, 230, 5),
    KV_GROUP_CASE(fs, 235, 50),
    KV_GROUP_CASE(htp, 285, 5),
    KV_GROUP_CASE(ntp, 290, 5),
    KV_GROUP_CASE(tcpip, 295, 50),
    KV_GROUP_CASE(http, 345, 20),
    KV_GROUP_CASE(ftp, 365, 30),
    KV_GROUP_CASE(mqtt, 395, 30),
    KV_GROUP_CASE(ssl, 425, 10),
    KV_GROUP_CASE(version, 435, 10),
    KV_GROUP_CASE(urc, 445, 5),
    KV_GROUP_CASE(usb, 450, 5),
    KV_GROUP_CASE(ota, 455, 10),
    KV_GROUP_CASE(time, 465, 5),
    KV_GROUP_CASE(dump, 470, 5),
    KV_GROUP_CASE(flash, 475, 5),
    KV_GROUP_CASE(audio, 480, 20),
    KV_GROUP_CASE(tts, 500, 10),
    KV_GROUP_CASE(lbs, 510, 5),
    KV_GROUP_CASE(aes, 515, 5),
    KV_GROUP_CASE(base64, 520, 5),
    KV_GROUP_CASE(at, 525, 5),
    KV_GROUP_CASE(ping, 530, 5),
    KV_GROUP_CASE(call, 535, 10),
    KV_GROUP_CASE(cLib, 545, 50),
    KV_GROUP_CASE(lcd, 595, 30),
    KV_GROUP_CASE(ble, 625, 20),
    KV_GROUP_CASE(hardware, 645, 10),
    KV_GROUP_CASE(rtc, 655, 10),
    KV_GROUP_CASE(audio2, 665, 10),
    KV_GROUP_CASE(spiNor, 675, 10),
    KV_GROUP_CASE(cam, 685, 20),
    KV_GROUP_CASE(ble2, 705, 10),
    KV_GROUP_CASE(temp5, 715, 20),
    KV_GROUP_CASE(flash2, 735, 10),
    KV_GROUP_CASE(temp6, 745, 20),
    KV_GROUP_CASE(temp7, 765, 30),
    KV_GROUP_CASE(temp8, 795, 30),
    KV_GROUP_CASE(temp9, 825, 30),
    KV_GROUP_CASE(temp10, 855, 30),
};

TEST(ServiceTable, EveryGroupSitsAtItsFirstSlotWithItsCapacity) {
    for (const GroupCase &g : kGroups) {
        // With 4-byte pointers, ble's first slot of 625 means an offset of 2500 bytes.
        EXPECT_EQ(g.offset, g.first_slot * sizeof(void *)) << g.name;
        EXPECT_EQ(g.size, g.capacity * sizeof(void *)) << g.name;
    }
}

TEST(ServiceTable, HoldsExactly885SlotsEndingAfterSlot884) {
    EXPECT_EQ(sizeof(_kAPIList), 885 * sizeof(void *));
    // temp10 starts at 855 and holds 30 slots, so its last slot is 855 + 29 = 884, the final index
    // of 885.
    EXPECT_EQ(offsetof(_kAPIList, temp10) / sizeof(void *) + 29, 884u);
}

#if defined(__arm__)
// With 4-byte pointers, 885 slots give 3540 bytes, and ble at slot 625 and ble2 at slot 705 sit at
// 2500 and 2820.
TEST(ServiceTable, ModuleRecordIs3540BytesWithBleGroupsAtTheirOffsets) {
    EXPECT_EQ(sizeof(_kAPIList), 3540u);
    EXPECT_EQ(offsetof(_kAPIList, ble), 2500u);
    EXPECT_EQ(offsetof(_kAPIList, ble2), 2820u);
}
#endif

}  // namespace

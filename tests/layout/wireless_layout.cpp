/*
 * Checks the Wi-Fi and BLE records at compile time: sizes, offsets, array lengths and, for some
 * fields and callbacks, exact types, so any mismatch stops the build.
 */
#include <type_traits>

#include "ble.h"
#include "layout_check.h"
#include "wifi.h"

// Wi-Fi.
KV_CHECK_SIZE(KV_WIFI_INFO_T, 16);
KV_CHECK_OFFSET(KV_WIFI_INFO_T, mac_addr, 0);
// Six address bytes and two of padding put rssi on a four-byte boundary at 8.
KV_CHECK_OFFSET(KV_WIFI_INFO_T, padding, 6);
KV_CHECK_OFFSET(KV_WIFI_INFO_T, rssi, 8);
KV_CHECK_OFFSET(KV_WIFI_INFO_T, channel_number, 12);
KV_CHECK_SIZE(KV_WIFI_INFO_T::mac_addr, 6);
KV_CHECK_SIZE(KV_WIFI_INFO_T::padding, 2);
static_assert(std::is_same<decltype(KV_WIFI_INFO_T::rssi), int>::value, "rssi is a signed int");
static_assert(
    std::is_same<decltype(KV_WIFI_INFO_T::channel_number), unsigned int>::value, "channel_number is an unsigned int");

KV_CHECK_SIZE(KV_WIFI_EVENT_T, 20);
KV_CHECK_OFFSET(KV_WIFI_EVENT_T, type, 0);
// type takes four bytes before the embedded 16-byte info: 4 + 16 = 20.
KV_CHECK_OFFSET(KV_WIFI_EVENT_T, info, 4);
KV_CHECK_SIZE(KV_WIFI_EVENT_T::info, 16);
static_assert(std::is_same<decltype(KV_WIFI_EVENT_T::info), KV_WIFI_INFO_T>::value, "info is a KV_WIFI_INFO_T");

static_assert(std::is_same<struct KV_WIFI_SCANPARAM_S, KV_WIFI_SCANPARAM_T>::value,
    "KV_WIFI_SCANPARAM_S and KV_WIFI_SCANPARAM_T name one record");
KV_CHECK_SIZE(KV_WIFI_SCANPARAM_T, 4);
// Four one-byte fields with no padding.
KV_CHECK_OFFSET(KV_WIFI_SCANPARAM_T, round_number, 0);
KV_CHECK_OFFSET(KV_WIFI_SCANPARAM_T, max_bssid_number, 1);
KV_CHECK_OFFSET(KV_WIFI_SCANPARAM_T, timeout, 2);
KV_CHECK_OFFSET(KV_WIFI_SCANPARAM_T, priority, 3);

// BLE.
KV_CHECK_SIZE(KV_BLE_ADDR_T, 6);
KV_CHECK_OFFSET(KV_BLE_ADDR_T, bytes, 0);
KV_CHECK_SIZE(KV_BLE_ADDR_T::bytes, 6);

KV_CHECK_SIZE(KV_BLE_ADV_PARAM_T, 14);
// Two two-byte intervals, three single bytes, the six-byte peer_address at the odd offset 7, and
// filter at 13: 14 bytes in all, so the record is aligned to at most two bytes.
KV_CHECK_OFFSET(KV_BLE_ADV_PARAM_T, interval_min, 0);
KV_CHECK_OFFSET(KV_BLE_ADV_PARAM_T, interval_max, 2);
KV_CHECK_OFFSET(KV_BLE_ADV_PARAM_T, advertising_type, 4);
KV_CHECK_OFFSET(KV_BLE_ADV_PARAM_T, own_address_type, 5);
KV_CHECK_OFFSET(KV_BLE_ADV_PARAM_T, peer_address_type, 6);
KV_CHECK_OFFSET(KV_BLE_ADV_PARAM_T, peer_address, 7);
KV_CHECK_OFFSET(KV_BLE_ADV_PARAM_T, filter, 13);

KV_CHECK_SIZE(KV_UUID_T, 1);
KV_CHECK_OFFSET(KV_UUID_T, type, 0);

KV_CHECK_SIZE(KV_BLE_SERVICE_T, 24);
KV_CHECK_OFFSET(KV_BLE_SERVICE_T, uuid, 0);
KV_CHECK_OFFSET(KV_BLE_SERVICE_T, value, 4);
KV_CHECK_OFFSET(KV_BLE_SERVICE_T, size, 8);
// handle and permission can take two bytes each, from 12 to 16, before the two four-byte
// callbacks.
KV_CHECK_OFFSET(KV_BLE_SERVICE_T, handle, 12);
KV_CHECK_OFFSET(KV_BLE_SERVICE_T, permission, 14);
KV_CHECK_OFFSET(KV_BLE_SERVICE_T, write_cb, 16);
KV_CHECK_OFFSET(KV_BLE_SERVICE_T, read_cb, 20);
static_assert(std::is_same<decltype(KV_BLE_SERVICE_T::write_cb), int (*)(void *)>::value, "write_cb type");
static_assert(std::is_same<decltype(KV_BLE_SERVICE_T::read_cb), int (*)(void *)>::value, "read_cb type");

KV_CHECK_SIZE(KV_BLE_EVENT_MSG_T, 12);
KV_CHECK_OFFSET(KV_BLE_EVENT_MSG_T, event_type, 0);
// event_type and event_id can take two bytes each, and payload_length has four bytes before
// payload at 8.
KV_CHECK_OFFSET(KV_BLE_EVENT_MSG_T, event_id, 2);
KV_CHECK_OFFSET(KV_BLE_EVENT_MSG_T, payload_length, 4);
KV_CHECK_OFFSET(KV_BLE_EVENT_MSG_T, payload, 8);

static_assert(std::is_same<KV_BLE_EVENT_HANDLE_T, int (*)(KV_BLE_EVENT_MSG_T *)>::value,
    "KV_BLE_EVENT_HANDLE_T is int (*)(KV_BLE_EVENT_MSG_T *)");

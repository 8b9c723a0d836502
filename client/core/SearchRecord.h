#pragma once
// The device search result record: what the search dialog builds from the service's answer for
// one found device and hands to a search-list row.
#include <cstddef>
#include <cstdint>

// One profile of the found device: 0 ends the table.
#pragma pack(push, 1)
struct SearchProfileEntry {
    uint32_t profileId;
    char name[52];
};

struct DeviceSearchRecord {
    static constexpr int kProfileCount = 33;
    static constexpr size_t kNameSize = 258;

    uint8_t header[4];
    uint32_t classOfDevice;
    uint8_t reserved1[30];
    char name[kNameSize];  // UTF-8 or ANSI; may fill its field without terminator
    uint32_t value1;
    uint32_t value2;
    uint16_t value3;
    uint16_t value4;
    uint16_t value5;
    uint8_t reserved2[6];
    SearchProfileEntry profiles[kProfileCount];
};
#pragma pack(pop)

static_assert(sizeof(SearchProfileEntry) == 56);
static_assert(offsetof(DeviceSearchRecord, classOfDevice) == 4);
static_assert(offsetof(DeviceSearchRecord, name) == 38);
static_assert(offsetof(DeviceSearchRecord, value1) == 296);
static_assert(offsetof(DeviceSearchRecord, value2) == 300);
static_assert(offsetof(DeviceSearchRecord, value3) == 304);
static_assert(offsetof(DeviceSearchRecord, value4) == 306);
static_assert(offsetof(DeviceSearchRecord, value5) == 308);
static_assert(offsetof(DeviceSearchRecord, profiles) == 316);
static_assert(sizeof(DeviceSearchRecord) == 316 + 33 * 56);

#include "client/core/BtInfo.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <iterator>

#include "client/core/DataPool.h"
#include "drivers/stack/hm/maker_ids.h"

const ProfileNameRow ProfileNameTable[kProfileNameRows] = {
    {0, "?"},          {4, "CIP"},  {2, "SPP"},       {1, "DUN"},
    {3, "PAN"},        {5, "CTP"},  {6, "OBEX-PUSH"}, {14, "OBEX-FTP"},
    {15, "OBEX-SYNC"}, {7, "HCRP"}, {8, "HEADSET"},   {9, "FAX"},
    {10, "LAP"},       {11, "PAN"}, {12, "PAN"},      {13, "HEADSET"},
};

namespace {

struct ProfileRow {
    DWORD storeId;
    DWORD mask;
    DWORD textId;
    DWORD textId2;
};

// Rows by profile index 1-16 (row 0 unused; index 12 has no profile).
constexpr ProfileRow kProfiles[17] = {
    {0, 0, 0, 0},           {4, 0x1, 427, 439},    {1, 0x2, 430, 442},     {3, 0x4, 434, 446},
    {2, 0x8, 428, 440},     {9, 0x10, 437, 449},   {10, 0x20, 438, 450},   {8, 0x40, 435, 447},
    {5, 0x80, 436, 448},    {11, 0x100, 434, 446}, {12, 0x200, 434, 446},  {7, 0x400, 429, 441},
    {0, 0, 0, 0},           {6, 0x800, 432, 444},  {14, 0x2000, 431, 443}, {15, 0x4000, 433, 445},
    {13, 0x1000, 435, 447},
};

// Long-name text id of each store id 0-15.
constexpr DWORD kLongTextOfStoreId[16] = {0,   232, 231, 229, 228, 230, 326, 233,
                                          234, 0,   0,   229, 229, 234, 327, 328};

struct MaskName {
    DWORD bits;  // any of them names the profile
    LPCSTR name;
    UiTextId textId;
};

// The order in which a mask's profiles are named.
constexpr MaskName kMaskNames[] = {
    {0x1, "CIP", 427},          {0x4, "PAN", 434},  {0x300, "PAN", 434},  {0x2, "DUN", 430},
    {0x8, "SPP", 428},          {0x80, "CTP", 436}, {0x400, "HCRP", 429}, {0x1040, "HEADSET", 435},
    {0x800, "OBEX-PUSH", 432},  {0x10, "FAX", 437}, {0x20, "LAP", 438},   {0x2000, "OBEX-FTP", 431},
    {0x4000, "OBEX-SYNC", 433},
};

const ProfileRow* RowOfIndex(int profileIndex) {
    return profileIndex >= 1 && profileIndex < static_cast<int>(std::size(kProfiles))
               ? &kProfiles[profileIndex]
               : nullptr;
}

// Major device classes (bits 8-12 of a Class of Device).
constexpr DWORD kMajorComputer = 0x100;
constexpr DWORD kMajorPhone = 0x200;
constexpr DWORD kMajorLan = 0x300;
constexpr DWORD kMajorAudio = 0x400;
constexpr DWORD kMajorPeripheral = 0x500;
constexpr DWORD kMajorImaging = 0x600;
constexpr DWORD kMajorUnclassified = 0x1F00;

DWORD MajorOf(DWORD classOfDevice) {
    return classOfDevice & 0x1F00;
}
DWORD MinorOf(DWORD classOfDevice) {
    return classOfDevice & 0xFC;
}

struct CodedText {
    DWORD value;
    LPCSTR text;
};

LPCSTR Lookup(const CodedText* table, size_t count, DWORD value, LPCSTR other) {
    for (size_t i = 0; i < count; ++i) {
        if (table[i].value == value) {
            return table[i].text;
        }
    }
    return other;
}

template <size_t N>
LPCSTR Lookup(const CodedText (&table)[N], DWORD value, LPCSTR other) {
    return Lookup(table, N, value, other);
}

constexpr CodedText kServiceBits[] = {
    {1u << 13, "Limited discover mode,"},
    {1u << 17, "Networking,"},
    {1u << 18, "Rendering,"},
    {1u << 19, "Capturing,"},
    {1u << 20, "Object transfer ,"},
    {1u << 21, "Audio,"},
    {1u << 22, "Telephony,"},
    {1u << 23, "Information,"},
};

constexpr CodedText kMajorTexts[] = {
    {kMajorComputer, "Computer"},         {kMajorPhone, "Phone"},
    {kMajorLan, "LAN access point"},      {kMajorAudio, "Audio"},
    {kMajorPeripheral, "Peripheral"},     {kMajorImaging, "Imaging"},
    {kMajorUnclassified, "Unclassified"},
};

constexpr CodedText kComputerTexts[] = {
    {0, "Unclassified"},     {4, "Desktopworkstation"}, {8, "Serverclasscomputer"}, {12, "Laptop"},
    {16, "Handheld PC PDA"}, {20, "Palmsized PC PDA"},  {24, "Wearable computer"},
};

constexpr CodedText kPhoneTexts[] = {
    {0, "Unclassified"}, {4, "Cellular "},   {8, "Cordless"},
    {12, "Smartphone"},  {16, "Wiredmodem"}, {20, "Common ISDN"},
};

constexpr CodedText kLanTexts[] = {
    {0, "fullavail"}, {32, "00P_17P"},  {64, "17P_33P"},  {96, "33P_50P"},
    {128, "50P_67P"}, {160, "67P_83P"}, {192, "83P_99P"}, {224, "no avail"},
};

constexpr CodedText kAudioTexts[] = {
    {0, "unclassified"},       {4, "headsetprofile"}, {8, "handsfree"},
    {16, "microphon"},         {20, "loudspeaker"},   {24, "headphones"},
    {28, "portableaudio"},     {32, "caraudio"},      {36, "settopbox"},
    {40, "hifiaudiodevice"},   {44, "vcr"},           {48, "videocamera"},
    {52, "camcorder"},         {56, "videomonitor"},  {60, "videodisplayandloudspeaker"},
    {64, "videoconferencing"}, {72, "gaming toy"},
};

constexpr CodedText kPeripheralUpper[] = {
    {64, "keyboard"}, {128, "pointing device"}, {192, "combo"}};

constexpr CodedText kPeripheralLower[] = {
    {0, "EXT_UNCLASSIFIED"},   {4, "EXT_JOYSTICK"}, {8, "EXT_GAMEPAD"},
    {12, "EXT_REMOTECONTROL"}, {16, "EXT_SENSING"},
};

void MinorText(DWORD classOfDevice, LPSTR minor) {
    const DWORD bits = MinorOf(classOfDevice);
    const size_t size = CBtInfo::kClassTextSize;
    switch (MajorOf(classOfDevice)) {
        case kMajorComputer:
            std::snprintf(minor, size, "%s", Lookup(kComputerTexts, bits, "Reserved"));
            break;
        case kMajorPhone:
            std::snprintf(minor, size, "%s", Lookup(kPhoneTexts, bits, "RESERVED"));
            break;
        case kMajorLan:
            std::snprintf(minor, size, "%s", Lookup(kLanTexts, bits & 0xE0, "Reserved"));
            break;
        case kMajorAudio:
            std::snprintf(minor, size, "%s", Lookup(kAudioTexts, bits, "Reserved"));
            break;
        case kMajorPeripheral:
            std::snprintf(minor, size, "%s (%s)", Lookup(kPeripheralUpper, bits & 0xC0, "Reserved"),
                          Lookup(kPeripheralLower, bits & 0x3C, "EXT_RESERVED"));
            break;
        case kMajorImaging:
            std::snprintf(minor, size, "%s%s%s%s", (bits & 16) ? "Display " : "",
                          (bits & 32) ? "Cameras " : "", (bits & 64) ? "Scanner " : "",
                          (bits & 128) ? "Printer " : "");
            break;
        default:
            minor[0] = '\0';
            break;
    }
}

// Bitmap resource id of each row of the device picture table.
constexpr DWORD kPictureBitmaps[CBtInfo::kDevicePictures] = {251, 252, 250, 256, 257, 249,
                                                             254, 258, 259, 255, 253};

bool IsMakersAddress(const BYTE* address) {
    if (address == nullptr) {
        return false;
    }
    const DWORD oui = (DWORD{address[5]} << 16) | (DWORD{address[4]} << 8) | address[3];
    return oui == HM_MAKER_OUI;
}

// Company identifiers 0-55 of the Bluetooth SIG's assigned numbers.
constexpr LPCSTR kCompanyNames[] = {
    "Ericsson AB",
    "Nokia Mobile Phones",
    "Intel Corp.",
    "IBM Corp.",
    "Toshiba Corp.",
    "3Com",
    "Microsoft",
    "Lucent",
    "Motorola",
    "Infineon Technologies AG",
    "Qualcomm Technologies International, Ltd. (QTIL)",
    "Silicon Wave",
    "Digianswer A/S",
    "Texas Instruments Inc.",
    "Parthus Technologies Inc.",
    "Broadcom Corporation",
    "Mitel Semiconductor",
    "Widcomm, Inc.",
    "Zeevo, Inc.",
    "Atmel Corporation",
    "Mitsubishi Electric Corporation",
    "RTX A/S",
    "KC Technology Inc.",
    "Newlogic",
    "Transilica, Inc.",
    "Rohde & Schwarz GmbH & Co. KG",
    "TTPCom Limited",
    "Signia Technologies, Inc.",
    "Conexant Systems Inc.",
    "Qualcomm",
    "Inventel",
    "AVM Berlin",
    "BandSpeed, Inc.",
    "Mansella Ltd",
    "NEC Corporation",
    "WavePlus Technology Co., Ltd.",
    "Alcatel",
    "NXP B.V.",
    "C Technologies",
    "Open Interface",
    "R F Micro Devices",
    "Hitachi Ltd",
    "Symbol Technologies, Inc.",
    "Tenovis",
    "Macronix International Co. Ltd.",
    "GCT Semiconductor",
    "Norwood Systems",
    "MewTel Technology Inc.",
    "ST Microelectronics",
    "Synopsys, Inc.",
    "Red-M (Communications) Ltd",
    "Commil Ltd",
    "Computer Access Technology Corporation (CATC)",
    "Eclipse (HQ Espana) S.L.",
    "Renesas Electronics Corporation",
    "Mobilian Corporation",
};
static_assert(std::size(kCompanyNames) == 56);

}  // namespace

LPCSTR CBtInfo::StoreIdNameInMask(DWORD storeId, DWORD mask) const {
    if (storeId == 9 || storeId == 10 || (mask & StoreIdToMask(storeId)) == 0) {
        return nullptr;
    }
    return FindProfileName(storeId == 11 || storeId == 12 ? 3 : storeId);
}

LPCSTR CBtInfo::ProfileMaskNames(LPCSTR separator, DWORD mask) {
    m_text = "";
    if (separator == nullptr) {
        return m_text.GetBuffer();
    }
    for (const MaskName& entry : kMaskNames) {
        if ((mask & entry.bits) != 0) {
            m_text += entry.name;
            m_text += separator;
        }
    }
    const size_t length = std::strlen(m_text.GetBuffer());
    if (length > 0 && *separator != '\0') {
        m_text.GetBuffer()[length - 1] = '\0';
    }
    return m_text.GetBuffer();
}

DWORD CBtInfo::StoreIdLongTextId(DWORD storeId, DWORD mask) const {
    return (mask & StoreIdToMask(storeId)) != 0 ? kLongTextOfStoreId[storeId] : 0;
}

LPCSTR CBtInfo::ProfileMaskText(LPCSTR separator, DWORD mask) {
    m_text = "";
    if (separator == nullptr) {
        return m_text.GetBuffer();
    }
    int texts = 0;
    for (const MaskName& entry : kMaskNames) {
        if ((mask & entry.bits) != 0) {
            m_text += PoolText(entry.textId);
            m_text += separator;
            ++texts;
        }
    }
    const size_t length = std::strlen(m_text.GetBuffer());
    if (texts > 2) {
        m_text = "";
    } else if (length > 0 && *separator != '\0') {
        m_text.GetBuffer()[length - 1] = '\0';
    }
    return m_text.GetBuffer();
}

LPCSTR CBtInfo::FindProfileName(DWORD storeId) const {
    for (const ProfileNameRow& row : ProfileNameTable) {
        if (row.storeId == storeId) {
            return row.name;
        }
    }
    return nullptr;
}

DWORD CBtInfo::ProfileIndexToTextId(int profileIndex) const {
    const ProfileRow* row = RowOfIndex(profileIndex);
    return row ? row->textId : 0;
}

DWORD CBtInfo::ProfileIndexToTextId2(int profileIndex) const {
    const ProfileRow* row = RowOfIndex(profileIndex);
    return row ? row->textId2 : 0;
}

DWORD CBtInfo::ProfileIndexToStoreId(int profileIndex) const {
    const ProfileRow* row = RowOfIndex(profileIndex);
    return row ? row->storeId : 0;
}

DWORD CBtInfo::MaskToStoreId(DWORD mask) const {
    return mask == 0x1000 ? 8 : ProfileIndexToStoreId(MaskToProfileIndex(mask));
}

DWORD CBtInfo::FindStoreIdByName(LPCSTR name) const {
    if (name == nullptr) {
        return 0;
    }
    for (const ProfileNameRow& row : ProfileNameTable) {
        if (strcasecmp(row.name, name) == 0) {
            return row.storeId;
        }
    }
    return 0;
}

DWORD CBtInfo::ProfileIndexToMask(int profileIndex) const {
    const ProfileRow* row = RowOfIndex(profileIndex);
    return row ? row->mask : 0;
}

DWORD CBtInfo::StoreIdToMask(DWORD storeId) const {
    return storeId == 0 ? 0 : ProfileIndexToMask(StoreIdToProfileIndex(storeId));
}

int CBtInfo::StoreIdToProfileIndex(DWORD storeId) const {
    for (int index = 1; storeId != 0 && index < static_cast<int>(std::size(kProfiles)); ++index) {
        if (kProfiles[index].storeId == storeId) {
            return index;
        }
    }
    return 0;
}

int CBtInfo::MaskToProfileIndex(DWORD mask) const {
    for (int index = 1; mask != 0 && index < static_cast<int>(std::size(kProfiles)); ++index) {
        if (kProfiles[index].mask == mask) {
            return index;
        }
    }
    return 0;
}

void CBtInfo::DecodeClassOfDevice(DWORD classOfDevice, LPSTR service, LPSTR major,
                                  LPSTR minor) const {
    service[0] = '\0';
    for (const CodedText& bit : kServiceBits) {
        if ((classOfDevice & bit.value) != 0) {
            std::strncat(service, bit.text, kServiceTextSize - 1 - std::strlen(service));
        }
    }
    const size_t length = std::strlen(service);
    if (length > 0) {
        service[length - 1] = '\0';
    }
    std::snprintf(major, kClassTextSize, "%s",
                  Lookup(kMajorTexts, MajorOf(classOfDevice), "Reserved"));
    MinorText(classOfDevice, minor);
}

int CBtInfo::DevicePicture(DWORD classOfDevice, const BYTE* address) const {
    const DWORD bitmap = DevicePictureBitmap(classOfDevice, address);
    for (int row = 0; row < kDevicePictures; ++row) {
        if (kPictureBitmaps[row] == bitmap) {
            return row;
        }
    }
    return kDefaultDevicePicture;
}

LPCSTR CBtInfo::CompanyName(DWORD id) const {
    return id < std::size(kCompanyNames) ? kCompanyNames[id] : "_BT_Company_Identifiers_unknown";
}

DWORD CBtInfo::DevicePictureBitmap(DWORD classOfDevice, const BYTE* address) const {
    const DWORD minor = MinorOf(classOfDevice);
    switch (MajorOf(classOfDevice)) {
        case kMajorComputer:
            if (minor == 12 || minor == 24) {
                return 249;
            }
            if (minor == 16 || minor == 20) {
                return 258;
            }
            return IsMakersAddress(address) ? 250 : 257;
        case kMajorPhone:
            return minor == 0x14 ? 251 : 254;
        case kMajorLan:
            return 256;
        case kMajorAudio:
            return 255;
        case kMajorImaging:
            return minor == 0x80 ? 259 : 253;
        default:
            return 253;
    }
}

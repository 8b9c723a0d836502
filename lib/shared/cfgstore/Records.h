#pragma once
// The configuration records: the fixed layouts the main client, the stack service and the store
// exchange (byte for byte the bodies of the configuration packets), and the names of the keys and
// values that hold them. Texts are ANSI, zero-terminated inside their fields; numbers are
// little-endian u32.
#include <cstddef>
#include <cstdint>

namespace cfgstore {

#pragma pack(push, 1)

// The legacy remote-device record of the main client's management list (value "Verwaltung%d").
struct RemoteDataRecord {
    char name[510];
    char comment[255];
    char key[255];  // the device's address as text: records match on it, in any case
    uint8_t lastAccess[16];
    uint8_t unused1[388];
    uint32_t selected;  // the record the stack service treats as the selected one
    uint8_t unused2[4];
    uint32_t profileKind;
    uint32_t linkKeyKnown;
    uint8_t unused3[9];
    uint8_t linkKey[128];
    uint8_t unused4[3];
};
static_assert(sizeof(RemoteDataRecord) == 1580);
static_assert(offsetof(RemoteDataRecord, comment) == 510);
static_assert(offsetof(RemoteDataRecord, key) == 765);
static_assert(offsetof(RemoteDataRecord, lastAccess) == 1020);
static_assert(offsetof(RemoteDataRecord, selected) == 1424);
static_assert(offsetof(RemoteDataRecord, profileKind) == 1432);
static_assert(offsetof(RemoteDataRecord, linkKeyKnown) == 1436);
static_assert(offsetof(RemoteDataRecord, linkKey) == 1449);

struct OptionSettingsRecord {
    uint32_t value0;
    uint32_t autostart;  // start the main client at logon (the user's Run value)
    uint32_t value8;
    char programPath[256];
    uint32_t value268;
    uint32_t value272;
};
static_assert(sizeof(OptionSettingsRecord) == 276);
static_assert(offsetof(OptionSettingsRecord, autostart) == 4);
static_assert(offsetof(OptionSettingsRecord, programPath) == 12);
static_assert(offsetof(OptionSettingsRecord, value268) == 268);

struct ExpertSettingsRecord {
    uint32_t settings[10];
};
static_assert(sizeof(ExpertSettingsRecord) == 40);

struct WindowPosRecord {
    uint32_t values[4];
};
static_assert(sizeof(WindowPosRecord) == 16);

struct ServiceWindowPosRecord {
    uint32_t values[2];
};
static_assert(sizeof(ServiceWindowPosRecord) == 8);

// The local adapter (ClientListe, client1).
struct ClientDataRecord {
    char key[255];  // the adapter's address as text
    char name[255];
    char comment[258];
    uint32_t inquiryScan;
    uint32_t autoConnect;
    uint32_t incomingCall;
    char currentHabitat[256];
    uint32_t moreFollow;  // of the packet; not stored
    uint32_t autostartGui;
    uint32_t showSwitchBox;
    char programPath[256];  // the main client's own path; only the machine's Run value uses it
};
static_assert(sizeof(ClientDataRecord) == 1304);
static_assert(offsetof(ClientDataRecord, name) == 255);
static_assert(offsetof(ClientDataRecord, comment) == 510);
static_assert(offsetof(ClientDataRecord, inquiryScan) == 768);
static_assert(offsetof(ClientDataRecord, autoConnect) == 772);
static_assert(offsetof(ClientDataRecord, incomingCall) == 776);
static_assert(offsetof(ClientDataRecord, currentHabitat) == 780);
static_assert(offsetof(ClientDataRecord, moreFollow) == 1036);
static_assert(offsetof(ClientDataRecord, autostartGui) == 1040);
static_assert(offsetof(ClientDataRecord, showSwitchBox) == 1044);
static_assert(offsetof(ClientDataRecord, programPath) == 1048);

struct ProfileTableEntry {
    uint32_t value;  // nonzero; the first 0 ends the table
    char name[52];
};
static_assert(sizeof(ProfileTableEntry) == 56);

inline constexpr size_t kProfileTableEntries = 33;

// One remote device (APListe, its key).
struct ApDataRecord {
    char key[255];  // the device's address as text; also the subkey's name
    char name[255];
    char comment[256];  // the DeletionMarkerText asks for the device's deletion
    uint8_t lastAccess[16];
    uint8_t linkKey[128];  // as the caller keeps it (the 16-byte key first)
    uint8_t zero1[2];
    uint32_t linkKeyKnown;
    uint32_t classOfDevice;
    uint32_t supportedProfiles;
    uint32_t bitmapId;
    uint32_t zero2;
    uint32_t moreFollow;  // of the packet; not stored
    ProfileTableEntry profiles[kProfileTableEntries];
    uint32_t encrypt;
    uint32_t masterSlave;
    uint32_t powerControl;
    uint32_t zero3;
    uint32_t lmpFeatures[2];
    uint32_t lmpVersion;
    uint32_t lmpSubVersion;
    uint32_t lmpCompanyId;
    uint32_t passive;
};
static_assert(sizeof(ApDataRecord) == 2824);
static_assert(offsetof(ApDataRecord, name) == 255);
static_assert(offsetof(ApDataRecord, comment) == 510);
static_assert(offsetof(ApDataRecord, lastAccess) == 766);
static_assert(offsetof(ApDataRecord, linkKey) == 782);
static_assert(offsetof(ApDataRecord, linkKeyKnown) == 912);
static_assert(offsetof(ApDataRecord, classOfDevice) == 916);
static_assert(offsetof(ApDataRecord, supportedProfiles) == 920);
static_assert(offsetof(ApDataRecord, bitmapId) == 924);
static_assert(offsetof(ApDataRecord, moreFollow) == 932);
static_assert(offsetof(ApDataRecord, profiles) == 936);
static_assert(offsetof(ApDataRecord, encrypt) == 2784);
static_assert(offsetof(ApDataRecord, masterSlave) == 2788);
static_assert(offsetof(ApDataRecord, powerControl) == 2792);
static_assert(offsetof(ApDataRecord, lmpFeatures) == 2800);
static_assert(offsetof(ApDataRecord, lmpVersion) == 2808);
static_assert(offsetof(ApDataRecord, lmpSubVersion) == 2812);
static_assert(offsetof(ApDataRecord, lmpCompanyId) == 2816);
static_assert(offsetof(ApDataRecord, passive) == 2820);

// A habitat a device belongs to (APListe, its key, standort; the value is named by the habitat).
struct ApHabitatRecord {
    char key[255];
    char habitat[257];
    uint32_t moreFollow;  // stored unchanged
};
static_assert(sizeof(ApHabitatRecord) == 516);
static_assert(offsetof(ApHabitatRecord, habitat) == 255);
static_assert(offsetof(ApHabitatRecord, moreFollow) == 512);

// A device's membership in a habitat (standort, the habitat, All APs).
struct HabitatApRecord {
    char habitat[255];
    char member[257];  // "%s;%d": the device's key and its position; the value is named by the key
    uint32_t moreFollow;
    uint32_t deleteFlag;  // nonzero: remove the value instead of writing it
};
static_assert(sizeof(HabitatApRecord) == 520);
static_assert(offsetof(HabitatApRecord, member) == 255);
static_assert(offsetof(HabitatApRecord, moreFollow) == 512);
static_assert(offsetof(HabitatApRecord, deleteFlag) == 516);

// A habitat's default device for one profile (standort, the habitat, Defaults).
struct HabitatProfileRecord {
    char habitat[256];
    uint32_t profileId;  // the store's profile id; its ProfileNameTable name names the value
    char deviceKey[256];
    uint32_t moreFollow;
    uint32_t profileIndex;
    char driverName[256];
    uint32_t deleteFlag;
    char profileName[256];
};
static_assert(sizeof(HabitatProfileRecord) == 1040);
static_assert(offsetof(HabitatProfileRecord, profileId) == 256);
static_assert(offsetof(HabitatProfileRecord, deviceKey) == 260);
static_assert(offsetof(HabitatProfileRecord, moreFollow) == 516);
static_assert(offsetof(HabitatProfileRecord, profileIndex) == 520);
static_assert(offsetof(HabitatProfileRecord, driverName) == 524);
static_assert(offsetof(HabitatProfileRecord, deleteFlag) == 780);
static_assert(offsetof(HabitatProfileRecord, profileName) == 784);

// The argument of the habitat reads.
struct HabitatQuery {
    char habitat[255];
    uint8_t pad;
    uint32_t apCount;       // HabitatApRecords loaded
    uint32_t profileCount;  // HabitatProfileRecords loaded
};
static_assert(offsetof(HabitatQuery, apCount) == 256);
static_assert(offsetof(HabitatQuery, profileCount) == 260);
static_assert(sizeof(HabitatQuery) == 264);

struct ProfileNameRow {
    uint32_t id;
    char name[528];
};
static_assert(sizeof(ProfileNameRow) == 532);

#pragma pack(pop)

inline constexpr size_t kProfileNameRows = 16;
extern const ProfileNameRow kProfileNameTable[kProfileNameRows];
// The name of a store profile id (the first row with it), or null for an id not in the table.
const char* ProfileName(uint32_t id);

// The comment of an ApDataRecord that asks for the device's deletion (37 characters; the main
// client sends the same text). Compared without regard to case.
inline constexpr char kDeletionMarkerText[] = "*** Kestrix: device to be deleted ***";
static_assert(sizeof(kDeletionMarkerText) == 38);

// The keys below HKEY_CURRENT_USER.
inline constexpr char kClientKey[] = "Software\\ZEQ\\KesClient";
inline constexpr char kServiceKey[] = "Software\\ZEQ\\KestrixService";
inline constexpr char kRunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr char kRunValue[] = "ZEQKesClient";
// The installed main client's program, in the folder of the store's own module.
inline constexpr char kMainClientProgram[] = "Kestrix.exe";

}  // namespace cfgstore

// The local service records of the applications' server listens, the RFCOMM server channel pool
// and the stack's busy state.
#include "drivers/stack/msg/local_records.h"

#include <cstring>
#include <iterator>

#include "drivers/stack/hm/devdb.h"
#include "drivers/stack/layer_entries.h"
#include "drivers/stack/msg/appl_registry.h"
#include "drivers/stack/msg/btmsg.h"
#include "drivers/stack/msg/profile_records.h"
#include "drivers/stack/msg/struct_cursor.h"
#include "drivers/stack/rtos/rtos.h"
#include "drivers/stack/sdp/sdp_database.h"
#include "drivers/stack/stack_utils.h"
#include "drivers/stack/stack_variant.h"
#include "os/StackInterface.h"
#include "platform/base/handle_table.h"

namespace {

// Turns an application's listen into profile entries, device database entries and, for a server
// listen, local SDP records. SdpRec_Register parses the message and then either checks it or
// applies it; applying finds or builds one record per profile and then replaces the application's
// profile set. The records are shared through one reference-counted list, while each application
// also lists the ones built for it. SdpRec_RemoveAppl later removes records whose profile nobody
// serves. RFCOMM channels come from a flag array kept here, and the busy state follows from the
// served profiles.
constexpr uint32_t kServerChannels = RFC_LAST_SERVER_CHANNEL - RFC_FIRST_SERVER_CHANNEL + 1;
constexpr uint32_t kInfoNoServerChannel = 0x2005;
constexpr uint32_t kInfoNoMemory = 0x1008;
constexpr uint32_t kListenProfiles = 32;  // Profile1 names profiles 1..31
// Buffers for names are one byte larger and zeroed, so a copy cut to this length is still
// terminated.
constexpr uint32_t kLocalRecordsNameMax = 255;
// The management and raw HCI roles (59, 63) do not make the stack busy.
constexpr uint64_t kBusyMask = 0x77FFFFFF'FFFFFFFFULL;
// BNEP and PAN profile versions of the PAN records (1.0).
constexpr uint32_t kPanVersion = 0x0100;

// One local record the stack registered, with the references the applications hold on it.
struct LocalRecord {
    // The SDP database's handle for the record. Zero stands for "no record" throughout the code
    // below.
    uint32_t Handle;
    // Starts at 0 in AddLocal; SdpRec_Reference must be called after that to count the first
    // holder.
    uint32_t References;
    LocalRecord* Next;
};

// An entry of an application's list of the records built for it.
struct ApplRecordNode {
    uint32_t Handle;
    ApplRecordNode* Next;
};

LocalRecord* g_localRecordsRecords = nullptr;
// Index 0 stands for RFC_FIRST_SERVER_CHANNEL, so a channel's flag is at channel minus that value.
bool g_channelUsed[kServerChannels];

constexpr const char* kDefaultNames[] = {
    nullptr,
    "Zeq Common ISDN Access",
    "Zeq Dialup Networking",
    "Zeq PAN User",
    "Zeq Serial Port",
    "Zeq Fax",
    "Zeq LAN Access",
    "Zeq Headset",
    "Zeq Cordless Telephony",
    "Zeq PAN Group Ad-Hoc Network",
    "Zeq PAN Network Access Point",
    nullptr,
    nullptr,
    "Zeq OBEX Push",
    "Zeq OBEX File Transfer",
    nullptr,
    "Zeq Headset Audio Gateway",
};

// The profiles whose records the refresh removes once nobody serves them.
constexpr uint32_t kRefreshedProfiles[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 16};

bool IsRfcommProfile(uint32_t p) { return p == 2 || p == 4 || p == 13 || p == 14 || p == 16; }
bool IsPanProfile(uint32_t p) { return p == 3 || p == 9 || p == 10; }
// For these profiles a server listen must bring parameters, because their service records cannot
// be built without them.
bool NeedsParameters(uint32_t p) { return IsPanProfile(p) || p == 13; }
// For the other profiles no record is made; a server listen for them still succeeds.
bool IsBuiltProfile(uint32_t p) { return p == 1 || IsPanProfile(p) || IsRfcommProfile(p); }

const char* DefaultName(uint32_t p) {
    // The table is indexed by profile number and ends at 16. Numbers beyond it, and the gaps
    // within it, give null.
    return p < std::size(kDefaultNames) ? kDefaultNames[p] : nullptr;
}

// ---- The LISTEN's profile information

struct ListenProfile {
    uint32_t ProfileId;
    // Points into the listen's own bytes, so it must not be used once the message is gone.
    const char* Name;  // not terminated; null when none was given
    uint32_t NameLength;
    StructCursor Parameters;
    StructCursor Security;
    // Parameters of a server listen.
    StructCursor PacketTypes;
    StructCursor Description;
    uint32_t SecurityDescription;
    uint32_t AccessType;
    uint32_t MaximumRate;
};

struct ListenRequest {
    uint32_t Set;  // BT_SET_CLIENT or BT_SET_SERVER
    uint32_t Count;
    // Only the first Count entries are filled, in ascending order of profile number.
    ListenProfile Profiles[kListenProfiles];
};

bool ParsePanParameters(ListenProfile& p) {
    // Reading goes through a copy, so the Parameters cursor itself still stands at its start
    // afterwards.
    StructCursor c = p.Parameters;
    // At least one 16-bit packet type is required. BuildPanRecord relies on this, as it takes an
    // empty chain for a failure.
    if (!c.Struct(&p.PacketTypes) || p.PacketTypes.Left < 2) {
        return false;
    }
    // Only profile 10 carries access type and maximum rate, and they sit between the packet types
    // and the description, so they must be read at this point.
    if (p.ProfileId == 10 && (!c.U16(&p.AccessType) || !c.U32(&p.MaximumRate))) {
        return false;
    }
    return c.Struct(&p.Description) && p.Description.Left != 0 && c.U16(&p.SecurityDescription);
}

bool ParseFormats(const ListenProfile& p) {
    // Formats are 32-bit values and at least one is needed: 8 bytes are two formats, while 0 or 6
    // bytes are refused.
    return p.Parameters.Left >= 4 && p.Parameters.Left % 4 == 0;
}

bool ParseProfile(StructCursor& information, uint32_t profileId, bool server, ListenProfile* p) {
    *p = ListenProfile{};
    p->ProfileId = profileId;
    StructCursor profile{};
    StructCursor name{};
    // Taking one structure advances the caller's cursor, so the next call finds the next profile's
    // information. The order inside is name, parameters, security.
    if (!information.Struct(&profile) || !profile.Struct(&name) || !profile.Struct(&p->Parameters) ||
        !profile.Struct(&p->Security)) {
        return false;
    }
    if (name.Position != nullptr) {
        // The name is text: it ends at its first zero byte, as the copy the application's
        // record keeps does.
        p->Name = reinterpret_cast<const char*>(name.Position);
        // The length never exceeds 255, which TakeRecord relies on when it copies the name into
        // its buffer. A 10-byte field holding "PAN", a zero and other bytes gives 3.
        p->NameLength = static_cast<uint32_t>(strnlen(p->Name, name.Left < kLocalRecordsNameMax ? name.Left : kLocalRecordsNameMax));
    }
    if (!NeedsParameters(profileId)) {
        return true;
    }
    if (!server) {
        // A client listen only names the profile it connects from: its parameters describe a
        // service record, which only a server listen makes, so they are not read.
        return p->NameLength != 0;
    }
    if (p->Parameters.Left == 0) {
        return false;
    }
    return profileId == 13 ? ParseFormats(*p) : ParsePanParameters(*p);
}

bool ParseListen(const BtMsgRecord& listen, ListenRequest* request) {
    const uint32_t profiles = listen.ListenReq.Profile1;
    // Bit 0 selects the set and the higher bits name profiles: 0x15 is a client listen for
    // profiles 2 and 4, and 0x14 is a server listen for the same two.
    request->Set = (profiles & 1) != 0 ? BT_SET_CLIENT : BT_SET_SERVER;
    request->Count = 0;
    StructCursor information = StructCursor::Of(listen.ListenReq.AdditionalProfileInformation);
    for (uint32_t p = 1; p < kListenProfiles; ++p) {
        // The count goes up only for a set bit, and each set bit uses up one information
        // structure, so the structures must follow ascending profile numbers.
        if ((profiles >> p & 1) != 0 &&
            !ParseProfile(information, p, request->Set == BT_SET_SERVER, &request->Profiles[request->Count++])) {
            return false;
        }
    }
    return true;
}

DevDbName NameOf(const char* text, uint32_t length) {
    return {reinterpret_cast<const uint8_t*>(text), length};
}

// Device database entries are keyed by this kind with name and profile, so adding and removing
// must both go through this mapping.
uint32_t DevDbKind(uint32_t set) { return set == BT_SET_CLIENT ? DEVDB_KIND_SERVICE : DEVDB_KIND_PROFILE; }

// ---- Names held by the applications

bool NameEquals(const char* held, const char* name, uint32_t length) {
    // A missing held name counts as empty and so matches an unnamed profile. With length 0 the
    // comparison is skipped, as the new name may be null.
    const char* h = held == nullptr ? "" : held;
    return std::strlen(h) == length && (length == 0 || std::memcmp(h, name, length) == 0);
}

// Both must hold: the profile is in the set, and it is there under exactly this name.
bool Holds(const BtApplRecord* appl, uint32_t set, uint32_t profileId, const char* name, uint32_t length) {
    const uint64_t profiles = set == BT_SET_CLIENT ? appl->ClientProfiles : appl->ServerProfiles;
    return (profiles >> profileId & 1) != 0 &&
           NameEquals(Bt_ApplProfileName(appl, set, profileId), name, length);
}

bool HoldsCounted(const BtApplRecord* appl, bool clientListen, const ListenProfile& p) {
    // Names in a server set count for either kind of listen, names in a client set only for a
    // client listen.
    return Holds(appl, BT_SET_SERVER, p.ProfileId, p.Name, p.NameLength) ||
           (clientListen && Holds(appl, BT_SET_CLIENT, p.ProfileId, p.Name, p.NameLength));
}

bool NameConflicts(const BtApplRecord* appl, uint32_t set, const ListenProfile& p) {
    const bool clientListen = set == BT_SET_CLIENT;
    for (const BtApplRecord* other = Bt_NextApplInUse(nullptr); other != nullptr; other = Bt_NextApplInUse(other)) {
        // The same profile and name held by another application is a conflict, also when both
        // names are empty.
        if (other != appl && HoldsCounted(other, clientListen, p)) {
            return true;
        }
    }
    // Listening again under the name already held is allowed, so a listen can be repeated.
    if (HoldsCounted(appl, clientListen, p)) {
        return false;
    }
    // Nobody holds the name: the profile must not be in the set under another one.
    const uint64_t profiles = set == BT_SET_CLIENT ? appl->ClientProfiles : appl->ServerProfiles;
    // If the application serves profile 4 as "A", a server listen for 4 as "B" ends here as a
    // conflict.
    return (profiles >> p.ProfileId & 1) != 0;
}

uint32_t Check(const ListenRequest& request, const BtApplRecord* appl) {
    for (uint32_t i = 0; i < request.Count; ++i) {
        const ListenProfile& p = request.Profiles[i];
        // Security data is offered to the device database with 0 as first argument, where
        // PutProfile passes 1. If it is refused, the whole listen is bad, before names are
        // compared.
        if (p.Security.Left != 0 &&
            DevDb_StoreProfileData(0, DevDbKind(request.Set), NameOf(p.Name, p.NameLength), p.ProfileId,
                                   p.Security.Position, p.Security.Left) != 0) {
            return SDPREC_BAD_INFORMATION;
        }
        if (NameConflicts(appl, request.Set, p)) {
            return SDPREC_NAME_CONFLICT;
        }
    }
    return 0;
}

// ---- The local record list

LocalRecord* FindLocal(uint32_t handle) {
    for (LocalRecord* r = g_localRecordsRecords; r != nullptr; r = r->Next) {
        if (r->Handle == handle) {
            return r;
        }
    }
    return nullptr;
}

bool RecordHasClass(uint32_t handle, uint32_t uuid) {
    const SdpAttribute* classes = Sdp_FindAttribute(Sdp_FindRecord(handle), SDP_ATTR_SERVICE_CLASSES);
    // The service class attribute must be a container; its elements are then walked as a chain.
    if (classes == nullptr || classes->Value == nullptr || !Sdp_IsContainer(classes->Value->Header)) {
        return false;
    }
    const SdpUuid wanted = Sdp_Uuid16(static_cast<uint16_t>(uuid));
    for (auto* e = static_cast<const SdpDataElement*>(classes->Value->Value); e != nullptr; e = e->Next) {
        SdpUuid found{};
        // Elements that are not UUIDs are passed over instead of ending the search.
        if (Sdp_ElementUuid(*e, &found) && Sdp_UuidEqual(found, wanted) != 0) {
            return true;
        }
    }
    return false;
}

// A local record of the class with exactly that name, or 0.
uint32_t FindLocalByClassAndName(uint32_t uuid, const char* name) {
    for (const LocalRecord* r = g_localRecordsRecords; r != nullptr; r = r->Next) {
        const char* text = nullptr;
        uint32_t length = 0;
        // The record's name comes with a length, so lengths are compared first and then the bytes,
        // without counting on a terminator.
        if (RecordHasClass(r->Handle, uuid) && Sdp_GetRecordName(r->Handle, &text, &length) == 0 &&
            length == std::strlen(name) && std::memcmp(text, name, length) == 0) {
            return r->Handle;
        }
    }
    return 0;
}

// Only the list entry is made here. The new entry has no references yet and goes to the front.
bool AddLocal(uint32_t handle) {
    auto* r = static_cast<LocalRecord*>(Os_Alloc(sizeof(LocalRecord)));
    if (r == nullptr) {
        return false;
    }
    *r = {handle, 0, g_localRecordsRecords};
    g_localRecordsRecords = r;
    return true;
}

void RemoveLocal(uint32_t handle) {
    // Walking the links instead of the entries lets the first entry be unlinked like any other. An
    // unknown handle changes nothing, so cleanup code may call this without knowing whether the
    // entry was added.
    for (LocalRecord** link = &g_localRecordsRecords; *link != nullptr; link = &(*link)->Next) {
        if ((*link)->Handle == handle) {
            LocalRecord* gone = *link;
            *link = gone->Next;
            Os_Free(gone);
            return;
        }
    }
}

// ---- An application's list: its head is a handle-table word in the application record.

ApplRecordNode* ApplList(const BtApplRecord* appl) {
    return static_cast<ApplRecordNode*>(zeq::ResolveHandle(appl->SdpRecords));
}

bool SetApplList(BtApplRecord* appl, ApplRecordNode* head) {
    // The new head is registered before the old word is released, so a failed registration leaves
    // the application with its old list.
    const uint32_t word = head == nullptr ? 0 : zeq::RegisterAddress(head);
    if (head != nullptr && word == 0) {
        return false;
    }
    if (appl->SdpRecords != 0) {
        zeq::ReleaseHandle(appl->SdpRecords);
    }
    appl->SdpRecords = word;
    return true;
}

void RemoveFromApplList(BtApplRecord* appl, uint32_t handle) {
    ApplRecordNode* head = ApplList(appl);
    for (ApplRecordNode **link = &head, *node = head; node != nullptr; link = &node->Next, node = node->Next) {
        if (node->Handle == handle) {
            *link = node->Next;
            Os_Free(node);
            SetApplList(appl, head);  // a shorter list takes no new handle when it is empty
            return;
        }
    }
}

// Called when a record is removed, so that no application keeps a handle to a record that is gone.
void RemoveFromEveryApplList(uint32_t handle) {
    for (BtApplRecord* appl = Bt_NextApplInUse(nullptr); appl != nullptr; appl = Bt_NextApplInUse(appl)) {
        RemoveFromApplList(appl, handle);
    }
}

void FreeChannelOf(uint32_t handle) {
    // The channel is read from the SDP record, so this must run before the record is removed. A
    // channel outside the pool's range is left alone.
    const uint32_t channel = Sdp_GetRecordRfcommChannel(handle);
    if (channel >= RFC_FIRST_SERVER_CHANNEL && channel <= RFC_LAST_SERVER_CHANNEL) {
        Rfc_FreeServerChannel(channel);
    }
}

// ---- Building a profile's record

SdpDataElement* U16Chain(StructCursor values) {
    // The cursor is a copy, so the caller's is not used up. Null means either no values or a
    // failed element; a chain built halfway is freed first.
    SdpDataElement* chain = nullptr;
    for (uint32_t v = 0; values.U16(&v);) {
        if (Sdp_UInt16Element(&chain, static_cast<uint16_t>(v)) != 0) {
            Sdp_FreeChain(chain);
            return nullptr;
        }
    }
    return chain;
}

SdpDataElement* FormatChain(StructCursor values) {
    SdpDataElement* chain = nullptr;
    for (uint32_t v = 0; values.U32(&v);) {
        // Each format arrives as 32 bits but is stored as one byte, so 0x00000102 would be stored
        // as 2.
        if (Sdp_UInt8Element(&chain, static_cast<uint8_t>(v)) != 0) {
            Sdp_FreeChain(chain);
            return nullptr;
        }
    }
    return chain;
}

uint32_t BuildPanRecord(const ListenProfile& p, const char* name) {
    char description[kLocalRecordsNameMax + 1] = {};
    // The buffer is zeroed and at most 255 bytes are copied, so the text is terminated even when
    // it is cut.
    std::memcpy(description, p.Description.Position, p.Description.Left < kLocalRecordsNameMax ? p.Description.Left : kLocalRecordsNameMax);
    SdpDataElement* types = U16Chain(p.PacketTypes);
    if (types == nullptr) {
        return 0;
    }
    switch (p.ProfileId) {
    case 3:
        return Sdp_AddPanuRecord(BT_PSM_BNEP, kPanVersion, kPanVersion, types, p.SecurityDescription, name,
                                 description);
    case 9:
        return Sdp_AddPanGnRecord(BT_PSM_BNEP, kPanVersion, kPanVersion, types, p.SecurityDescription, name,
                                  description);
    default:
        return Sdp_AddPanNapRecord(BT_PSM_BNEP, kPanVersion, kPanVersion, types, p.SecurityDescription, name,
                                   description, p.AccessType, p.MaximumRate);
    }
}

uint32_t BuildRfcommRecord(const ListenProfile& p, uint32_t channel, const char* name) {
    switch (p.ProfileId) {
    case 2:
        return Sdp_AddDialupRecord(channel, name);
    case 4:
        return Sdp_AddSerialPortRecord(channel, name);
    case 13: {
        SdpDataElement* formats = FormatChain(p.Parameters);
        // The parser has made sure of at least one format, so a null chain here means that
        // building it failed.
        return formats == nullptr ? 0 : Sdp_AddObexPushRecord(channel, name, formats);
    }
    case 14:
        return Sdp_AddObexFtpRecord(channel, name);
    default:
        return Sdp_AddAudioGatewayRecord(channel, name);
    }
}

// A new record for the profile: its handle, or 0 with the reason in *info.
uint32_t BuildRecord(const ListenProfile& p, const char* name, bool ownName, uint32_t* info) {
    *info = kInfoNoMemory;
    // Preset as the usual reason; only an exhausted channel pool replaces it. The value matters
    // only when the returned handle is 0.
    if (p.ProfileId == 1) {
        return Sdp_AddCipRecord(ProfileChannelTable[1], name);
    }
    if (IsPanProfile(p.ProfileId)) {
        return BuildPanRecord(p, name);
    }
    uint32_t channel = ProfileChannelTable[p.ProfileId];
    // A record with the application's own name takes a channel from the pool, while one with the
    // default name uses the profile's fixed channel from the table.
    if (ownName) {
        channel = Rfc_AllocServerChannel();
        if (channel == 0) {
            *info = kInfoNoServerChannel;
            return 0;
        }
    }
    const uint32_t handle = BuildRfcommRecord(p, channel, name);
    // Only a channel taken from the pool above is given back when no record came of it.
    if (handle == 0 && ownName) {
        Rfc_FreeServerChannel(channel);
    }
    return handle;
}

// What a server listen took for one profile, so that a failed apply can give it back.
struct Taken {
    // Zero when nothing was taken, as for a profile without a record; such entries need no
    // undoing.
    uint32_t Handle;
    // Decides how to undo: a record built for this listen is removed, one that already existed
    // only loses the reference.
    bool Built;
};

void GiveBack(BtApplRecord* appl, const Taken& taken) {
    if (taken.Built) {
        RemoveFromApplList(appl, taken.Handle);
        // The channel must be freed before the release, which removes the record it is read from.
        FreeChannelOf(taken.Handle);
        SdpRec_Release(taken.Handle, true);
    } else {
        SdpRec_Release(taken.Handle, false);
    }
}

// Finds or makes the profile's local record: 0, or the failure.
uint32_t TakeRecord(BtApplRecord* appl, const ListenProfile& p, Taken* taken) {
    *taken = {};
    const uint32_t uuid = ProfReg_LocalProfileToUuid(p.ProfileId);
    const bool ownName = p.NameLength != 0;
    char name[kLocalRecordsNameMax + 1] = {};
    if (ownName) {
        // An own name wins over the default. The buffer is zeroed and one byte longer than the
        // longest name, so the copy ends in a zero.
        std::memcpy(name, p.Name, p.NameLength);
    } else if (DefaultName(p.ProfileId) != nullptr) {
        std::strcpy(name, DefaultName(p.ProfileId));
    }
    if (uuid != 0) {
        taken->Handle = FindLocalByClassAndName(uuid, name);
    }
    // A record of the same class and name is shared: it gets one more reference and nothing is
    // built.
    if (taken->Handle != 0) {
        SdpRec_Reference(taken->Handle);
        return 0;
    }
    // Success without a record: the handle stays 0, and the profile is still entered in the
    // application's set.
    if (!IsBuiltProfile(p.ProfileId)) {
        return 0;
    }
    uint32_t info = 0;
    const uint32_t handle = BuildRecord(p, name, ownName, &info);
    if (handle == 0) {
        return info;
    }
    // On failure everything is undone here, so the caller sees nothing taken. The channel is freed
    // first, while the record can still be read.
    if (!AddLocal(handle) || SdpRec_AddToAppl(appl, handle) != 0) {
        FreeChannelOf(handle);
        RemoveLocal(handle);
        Sdp_RemoveRecord(handle);
        return kInfoNoMemory;
    }
    // The reference is counted in the local list, so it can be taken only after AddLocal; earlier
    // it would find no entry and be lost.
    SdpRec_Reference(handle);
    *taken = {handle, true};
    return 0;
}

// The records of a server listen, all or none.
uint32_t TakeRecords(BtApplRecord* appl, const ListenRequest& request) {
    Taken taken[kListenProfiles] = {};
    for (uint32_t i = 0; i < request.Count; ++i) {
        const uint32_t result = TakeRecord(appl, request.Profiles[i], &taken[i]);
        if (result != 0) {
            // Entry i has cleaned up after itself, so only the earlier ones are given back: if the
            // third profile fails, i is 2 and entries 0 and 1 are undone.
            for (uint32_t j = 0; j < i; ++j) {
                if (taken[j].Handle != 0) {
                    GiveBack(appl, taken[j]);
                }
            }
            return result;
        }
    }
    return 0;
}

const ListenProfile* Requested(const ListenRequest& request, uint32_t profileId) {
    for (uint32_t i = 0; i < request.Count; ++i) {
        if (request.Profiles[i].ProfileId == profileId) {
            return &request.Profiles[i];
        }
    }
    return nullptr;
}

void DropProfile(BtApplRecord* appl, uint32_t set, uint32_t profileId) {
    // The held name is part of the database key, so it is read and used before Bt_ApplClearProfile
    // drops the profile.
    const char* name = Bt_ApplProfileName(appl, set, profileId);
    DevDb_Remove(DevDbKind(set), NameOf(name, name == nullptr ? 0 : static_cast<uint32_t>(std::strlen(name))),
                 profileId);
    Bt_ApplClearProfile(appl, set, profileId);
}

uint32_t PutProfile(BtApplRecord* appl, uint32_t set, const ListenProfile& p) {
    // Storing the name is the only step whose failure is reported, and it comes first, so a
    // failure leaves the device database untouched for this profile.
    if (Bt_ApplSetProfile(appl, set, p.ProfileId, p.Name == nullptr ? "" : p.Name, p.NameLength) != 0) {
        return kInfoNoMemory;
    }
    const DevDbName name = NameOf(p.Name, p.NameLength);
    DevDb_Add(DevDbKind(set), name, p.ProfileId);
    if (p.Security.Left != 0) {
        DevDb_StoreProfileData(1, DevDbKind(set), name, p.ProfileId, p.Security.Position, p.Security.Left);
    }
    return 0;
}

uint32_t Apply(const ListenRequest& request, BtApplRecord* appl) {
    // Records are taken before the profile sets change, so if one cannot be had, the application's
    // profiles stay as they were.
    if (request.Set == BT_SET_SERVER) {
        const uint32_t result = TakeRecords(appl, request);
        if (result != 0) {
            return result;
        }
    }
    // The set as it was before the loop tells which profiles to drop.
    const uint64_t profiles = request.Set == BT_SET_CLIENT ? appl->ClientProfiles : appl->ServerProfiles;
    // A listen replaces the whole set: with 2 and 4 served, a server listen for 4 and 14 drops 2,
    // enters 4 again and adds 14. Dropping does not remove SDP records; SdpRec_RemoveAppl does
    // that.
    for (uint32_t p = 1; p < BT_APPL_PROFILES; ++p) {
        const ListenProfile* wanted = Requested(request, p);
        if (wanted != nullptr) {
            const uint32_t result = PutProfile(appl, request.Set, *wanted);
            if (result != 0) {
                return result;
            }
        } else if ((profiles >> p & 1) != 0) {
            DropProfile(appl, request.Set, p);
        }
    }
    return 0;
}

// The union over all applications in use; client sets do not count as serving.
uint64_t ServedProfiles() {
    uint64_t served = 0;
    for (const BtApplRecord* a = Bt_NextApplInUse(nullptr); a != nullptr; a = Bt_NextApplInUse(a)) {
        served |= a->ServerProfiles;
    }
    return served;
}

}  // namespace

uint32_t SdpRec_Register(const BtMsgRecord& listen, BtApplRecord* appl, uint32_t mode) {
    ListenRequest request;
    // A malformed listen is refused in both modes before anything is changed.
    if (!ParseListen(listen, &request)) {
        return SDPREC_BAD_INFORMATION;
    }
    // Applying does not look for name conflicts, so a caller that needs that test must make the
    // check call first.
    return mode == SDPREC_CHECK ? Check(request, appl) : Apply(request, appl);
}

void SdpRec_RemoveAppl() {
    // Works from the sets as they are now, so a departing application's profiles must be cleared,
    // or its record out of use, before this is called.
    const uint64_t served = ServedProfiles();
    for (uint32_t p : kRefreshedProfiles) {
        if ((served >> p & 1) != 0) {
            continue;
        }
        const uint32_t uuid = ProfReg_LocalProfileToUuid(p);
        for (LocalRecord* r = g_localRecordsRecords; r != nullptr;) {
            // The release below frees the current entry, so its successor is fetched beforehand.
            LocalRecord* next = r->Next;
            if (RecordHasClass(r->Handle, uuid)) {
                FreeChannelOf(r->Handle);
                // Forced, because references may remain although no application serves the profile
                // any longer.
                SdpRec_Release(r->Handle, true);
            }
            r = next;
        }
    }
    if (Stack_Variant().StackBusyHandOver) {
        Bt_SetStackBusy(Bt_IsStackBusy() ? 1 : 0);
    }
}

uint32_t SdpRec_AddToAppl(BtApplRecord* appl, uint32_t handle) {
    auto* node = static_cast<ApplRecordNode*>(Os_Alloc(sizeof(ApplRecordNode)));
    if (node == nullptr) {
        return kInfoNoMemory;
    }
    *node = {handle, ApplList(appl)};
    // If the new head cannot be registered, the old list still stands and only the new node has to
    // be freed.
    if (!SetApplList(appl, node)) {
        Os_Free(node);
        return kInfoNoMemory;
    }
    return 0;
}

void SdpRec_ReleaseAppl(BtApplRecord* appl) {
    ApplRecordNode* node = ApplList(appl);
    // The list is detached before the walk. SdpRec_Release removes the handle from every
    // application's list and would otherwise free the very nodes being walked.
    SetApplList(appl, nullptr);
    while (node != nullptr) {
        ApplRecordNode* next = node->Next;
        // The channel is read first, since the record may be gone after the release. It goes back
        // to the pool only if the release really removed the record.
        const uint32_t channel = Sdp_GetRecordRfcommChannel(node->Handle);
        if (SdpRec_Release(node->Handle, false) != 0 && channel >= RFC_FIRST_SERVER_CHANNEL &&
            channel <= RFC_LAST_SERVER_CHANNEL) {
            Rfc_FreeServerChannel(channel);
        }
        Os_Free(node);
        node = next;
    }
}

void SdpRec_Reference(uint32_t handle) {
    if (LocalRecord* r = FindLocal(handle)) {
        ++r->References;
    }
}

// Returns 1 when the record was removed and 0 when it stays or is unknown. With two references,
// the first unforced call leaves one and returns 0, and the second removes the record. Freeing its
// RFCOMM channel is the caller's part.
uint32_t SdpRec_Release(uint32_t handle, bool force) {
    LocalRecord* r = FindLocal(handle);
    if (r == nullptr) {
        return 0;
    }
    // A count of 0 is left alone, because decrementing it would wrap to the largest value and keep
    // the record alive.
    if (r->References != 0) {
        --r->References;
    }
    if (!force && r->References != 0) {
        return 0;
    }
    // This frees the entry, so only the handle may be used from here on.
    RemoveLocal(handle);
    RemoveFromEveryApplList(handle);
    Sdp_RemoveRecord(handle);
    return 1;
}

// Clears only the local list and the channel flags; SDP records and the applications' own lists
// are not touched here.
void SdpRec_Reset() {
    while (g_localRecordsRecords != nullptr) {
        RemoveLocal(g_localRecordsRecords->Handle);
    }
    std::memset(g_channelUsed, 0, sizeof(g_channelUsed));
}

uint32_t Rfc_AllocServerChannel() {
    for (uint32_t i = 0; i < kServerChannels; ++i) {
        // The lowest free channel is taken. When all are in use the result is 0, which BuildRecord
        // reports as having no channel.
        if (!g_channelUsed[i]) {
            g_channelUsed[i] = true;
            return RFC_FIRST_SERVER_CHANNEL + i;
        }
    }
    return 0;
}

void Rfc_FreeServerChannel(uint32_t channel) {
    // A channel outside the range is ignored, as it would index past the flags. Freeing a free
    // channel changes nothing.
    if (channel >= RFC_FIRST_SERVER_CHANNEL && channel <= RFC_LAST_SERVER_CHANNEL) {
        g_channelUsed[channel - RFC_FIRST_SERVER_CHANNEL] = false;
    }
}

uint32_t Rfc_CountFreeServerChannels() {
    uint32_t free = 0;
    for (bool used : g_channelUsed) {
        free += used ? 0 : 1;
    }
    return free;
}

// Only served profiles make the stack busy; client listens do not.
bool Bt_IsStackBusy() { return (ServedProfiles() & kBusyMask) != 0; }

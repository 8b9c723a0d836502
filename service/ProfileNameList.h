#pragma once
// The stack's profile name list in both directions: the entries of its confirmations gathered
// into 544-byte entries until the empty end entry, and 544-byte entries coded as the parameter
// of a Profile Name List request.
//
// Wire form of one entry (a struct): struct {BD address, 0 or 6 bytes}, struct {link key, 0 or
// 16 bytes}, struct {PIN} (not used here), u32 PIN state (not used here), u32 kind, u16
// ProfileId, struct {ProfileName}, then, when the entry goes on, struct {RemoteName}; the stack
// may add fields after those.
#include <cstdint>
#include <vector>

#include "drivers/stack/msg/btmsg.h"
#include "service/ServiceRegistry.h"

inline constexpr uint32_t kNameListKindProfile = 1;  // a profile default
inline constexpr uint32_t kNameListKindLinkKey = 2;  // a remote device's link key
inline constexpr uint32_t kNameListMaxName = 254;

class ProfileNameAccumulator {
public:
    enum class Outcome {
        Unchanged,  // no entries in the confirmation
        More,       // entries kept, the end entry is still to come
        Complete,   // the end entry arrived: Entries() is the whole list
        Malformed,  // an entry did not read: everything gathered is gone
    };

    Outcome Feed(BtStruct confParam);
    const std::vector<ProfileNameEntry>& Entries() const { return m_entries; }
    void Reset() { m_entries.clear(); }

private:
    std::vector<ProfileNameEntry> m_entries;
};

// Codes entries [first, first + n) into `out` as a request parameter (a struct holding the count
// and the entries), taking as many as fit into `room` bytes, at least one when it fits. Returns
// the number of entries coded (0 when not even one fits) and sets `length` to the bytes written.
uint32_t BuildProfileNameList(const ProfileNameEntry* entries, uint32_t n, uint8_t* out, uint32_t room,
                              uint32_t& length);
// The query's parameter: {u32 0, one empty struct}.
uint32_t BuildProfileNameQuery(uint8_t* out, uint32_t room);

#pragma once
// The layout of a protected blob (data_protection.h), read behind one length gate:
//   "ZDPB" | version 1 | scope (0 the user's key, 1 the machine's) | u16 SID length | the user's
//   SID (none for the machine's) | nonce (24) | sealed text (16-byte tag, then the description's
//   u32 length and UTF-16LE units and the data)
// The header (up to the SID) and the entropy are bound into the blob's key.
#include <optional>
#include <span>

#include "platform/registry/security.h"

namespace zeq::win32 {

struct ProtectedBlob {
    bool machine = false;
    std::optional<reg::Sid> sid;  // the user's blob: whose
    std::span<const uint8_t> header;
    std::span<const uint8_t> nonce;
    std::span<const uint8_t> box;  // tag and sealed text
};

// False for anything that is not a whole blob of this layout.
bool ParseProtectedBlob(std::span<const uint8_t> blob, ProtectedBlob& out);

}  // namespace zeq::win32

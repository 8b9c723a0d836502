#include "platform/registry/security.h"

#include <charconv>

#include "platform/base/byteorder.h"
#include "platform/base/codepage.h"

namespace zeq::reg {
namespace {

constexpr uint8_t kSidRevision = 1;
constexpr size_t kSidMaxSubAuthorities = 15;
constexpr uint8_t kAclRevision = 2;
constexpr uint16_t kSeDaclPresent = 0x0004;
constexpr uint16_t kSeDaclProtected = 0x1000;
constexpr uint16_t kSeSelfRelative = 0x8000;
constexpr size_t kDescriptorHeader = 20;  // revision, control, four offsets
constexpr size_t kAclHeader = 8;          // revision, size, count
constexpr size_t kAceHeader = 8;          // type, flags, size, mask

bool ParseNumber(std::string_view text, uint64_t& value) {
    if (text.empty() || text.size() > 20) {
        return false;
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

void Append16(std::vector<uint8_t>& out, uint16_t v) {
    out.resize(out.size() + 2);
    WriteLe16(out.data() + out.size() - 2, v);
}

void Append32(std::vector<uint8_t>& out, uint32_t v) {
    out.resize(out.size() + 4);
    WriteLe32(out.data() + out.size() - 4, v);
}

void EncodeAcl(const std::vector<Ace>& aces, std::vector<uint8_t>& out) {
    const size_t start = out.size();
    out.push_back(kAclRevision);
    out.push_back(0);
    Append16(out, 0);  // size, filled in below
    Append16(out, uint16_t(aces.size()));
    Append16(out, 0);
    for (const Ace& ace : aces) {
        out.push_back(ace.type);
        out.push_back(ace.flags);
        Append16(out, uint16_t(kAceHeader + ace.sid.EncodedSize()));
        Append32(out, ace.mask);
        ace.sid.Encode(out);
    }
    WriteLe16(out.data() + start + 2, uint16_t(out.size() - start));
}

// Reads a SID at `offset` of the descriptor; offset 0 means none.
bool DecodeSidAt(std::span<const uint8_t> in, uint32_t offset, std::optional<Sid>& out) {
    if (offset == 0) {
        out.reset();
        return true;
    }
    if (offset >= in.size()) {
        return false;
    }
    out = Sid::Decode(in.subspan(offset));
    return out.has_value();
}

bool DecodeAcl(std::span<const uint8_t> in, std::vector<Ace>& aces) {
    if (in.size() < kAclHeader || in[0] < kAclRevision || in[0] > 4) {
        return false;
    }
    const size_t size = ReadLe16(&in[2]);
    const size_t count = ReadLe16(&in[4]);
    if (size < kAclHeader || size > in.size()) {
        return false;
    }
    size_t pos = kAclHeader;
    for (size_t i = 0; i < count; ++i) {
        if (size - pos < kAceHeader) {
            return false;
        }
        Ace ace;
        ace.type = in[pos];
        ace.flags = in[pos + 1];
        const size_t aceSize = ReadLe16(&in[pos + 2]);
        ace.mask = ReadLe32(&in[pos + 4]);
        if (aceSize < kAceHeader || aceSize > size - pos ||
            (ace.type != kAccessAllowedAce && ace.type != kAccessDeniedAce)) {
            return false;
        }
        auto sid = Sid::Decode(in.subspan(pos + kAceHeader, aceSize - kAceHeader));
        if (!sid) {
            return false;
        }
        ace.sid = std::move(*sid);
        aces.push_back(std::move(ace));
        pos += aceSize;
    }
    return true;
}

}  // namespace

uint32_t MapGenericKeyAccess(uint32_t mask) {
    uint32_t mapped = mask & ~(kGenericRead | kGenericWrite | kGenericExecute | kGenericAll);
    if (mask & (kGenericRead | kGenericExecute)) {
        mapped |= kKeyRead;
    }
    if (mask & kGenericWrite) {
        mapped |= kKeyWrite;
    }
    if (mask & kGenericAll) {
        mapped |= kKeyAllAccess;
    }
    return mapped;
}

std::string Sid::ToString() const {
    std::string text = "S-1-" + std::to_string(authority);
    for (uint32_t sub : subAuthorities) {
        text += "-" + std::to_string(sub);
    }
    return text;
}

std::u16string Sid::ToU16() const { return Utf8ToUtf16(ToString()); }

std::optional<Sid> Sid::Parse(std::string_view text) {
    if (text.size() < 4 || (text[0] != 'S' && text[0] != 's') || text.substr(1, 3) != "-1-") {
        return std::nullopt;
    }
    text.remove_prefix(4);
    Sid sid;
    bool first = true;
    while (true) {
        const auto dash = text.find('-');
        uint64_t value = 0;
        if (!ParseNumber(text.substr(0, dash), value)) {
            return std::nullopt;
        }
        if (first) {
            if (value >= (uint64_t(1) << 48)) {
                return std::nullopt;
            }
            sid.authority = value;
            first = false;
        } else {
            if (value > UINT32_MAX || sid.subAuthorities.size() == kSidMaxSubAuthorities) {
                return std::nullopt;
            }
            sid.subAuthorities.push_back(uint32_t(value));
        }
        if (dash == std::string_view::npos) {
            return sid;
        }
        text.remove_prefix(dash + 1);
    }
}

std::optional<Sid> Sid::Parse(std::u16string_view text) {
    std::string narrow;
    for (char16_t c : text) {
        if (c >= 0x80) {
            return std::nullopt;
        }
        narrow.push_back(char(c));
    }
    return Parse(std::string_view(narrow));
}

void Sid::Encode(std::vector<uint8_t>& out) const {
    out.push_back(kSidRevision);
    out.push_back(uint8_t(subAuthorities.size()));
    for (int shift = 40; shift >= 0; shift -= 8) {
        out.push_back(uint8_t(authority >> shift));
    }
    for (uint32_t sub : subAuthorities) {
        Append32(out, sub);
    }
}

std::optional<Sid> Sid::Decode(std::span<const uint8_t> in) {
    if (in.size() < 8 || in[0] != kSidRevision || in[1] > kSidMaxSubAuthorities ||
        in.size() < 8 + 4 * size_t(in[1])) {
        return std::nullopt;
    }
    Sid sid;
    for (size_t i = 2; i < 8; ++i) {
        sid.authority = (sid.authority << 8) | in[i];
    }
    for (size_t i = 0; i < in[1]; ++i) {
        sid.subAuthorities.push_back(ReadLe32(&in[8 + 4 * i]));
    }
    return sid;
}

std::vector<uint8_t> EncodeSecurityDescriptor(const SecurityDescriptor& sd) {
    std::vector<uint8_t> out(kDescriptorHeader, 0);
    out[0] = 1;  // revision
    uint16_t control = kSeSelfRelative;
    if (sd.daclPresent) {
        control |= kSeDaclPresent;
    }
    if (sd.daclProtected) {
        control |= kSeDaclProtected;
    }
    WriteLe16(&out[2], control);
    if (sd.owner) {
        WriteLe32(&out[4], uint32_t(out.size()));
        sd.owner->Encode(out);
    }
    if (sd.group) {
        WriteLe32(&out[8], uint32_t(out.size()));
        sd.group->Encode(out);
    }
    if (sd.daclPresent) {
        WriteLe32(&out[16], uint32_t(out.size()));
        EncodeAcl(sd.dacl, out);
    }
    return out;
}

std::optional<SecurityDescriptor> DecodeSecurityDescriptor(std::span<const uint8_t> in) {
    if (in.size() < kDescriptorHeader || in[0] != 1) {
        return std::nullopt;
    }
    const uint16_t control = ReadLe16(&in[2]);
    if (!(control & kSeSelfRelative)) {
        return std::nullopt;
    }
    SecurityDescriptor sd;
    if (!DecodeSidAt(in, ReadLe32(&in[4]), sd.owner) ||
        !DecodeSidAt(in, ReadLe32(&in[8]), sd.group)) {
        return std::nullopt;
    }
    const uint32_t daclOffset = ReadLe32(&in[16]);
    sd.daclPresent = (control & kSeDaclPresent) && daclOffset != 0;
    sd.daclProtected = control & kSeDaclProtected;
    // No list at all (the flag clear, or set with no list) grants every access.
    if (sd.daclPresent &&
        (daclOffset >= in.size() || !DecodeAcl(in.subspan(daclOffset), sd.dacl))) {
        return std::nullopt;
    }
    return sd;
}

bool Principal::Holds(const Sid& sid) const {
    if (sid == user) {
        return true;
    }
    for (const Sid& g : groups) {
        if (g == sid) {
            return true;
        }
    }
    return false;
}

Status AccessCheck(const SecurityDescriptor& sd, const Principal& who, uint32_t desired,
                   uint32_t& granted) {
    granted = 0;
    const bool maximum = desired & kMaximumAllowed;
    desired = MapGenericKeyAccess(desired & ~kMaximumAllowed);
    if (!sd.daclPresent) {
        granted = maximum ? (kKeyAllAccess | desired) : desired;
        return Status::Ok;
    }
    uint32_t allowed = 0;
    uint32_t denied = 0;
    if (sd.owner && who.Holds(*sd.owner)) {
        allowed = kReadControl | kWriteDac;
    }
    for (const Ace& ace : sd.dacl) {
        if ((ace.flags & kInheritOnlyAce) || !who.Holds(ace.sid)) {
            continue;
        }
        const uint32_t mask = MapGenericKeyAccess(ace.mask);
        if (ace.type == kAccessAllowedAce) {
            allowed |= mask & ~denied;
        } else {
            denied |= mask & ~allowed;
        }
    }
    if ((desired & allowed) != desired || (maximum && allowed == 0 && desired == 0)) {
        return Status::AccessDenied;
    }
    granted = maximum ? allowed : desired;
    return Status::Ok;
}

SecurityDescriptor InheritSecurity(const SecurityDescriptor& parent,
                                   const SecurityDescriptor* explicitSd, const Sid& owner) {
    SecurityDescriptor sd;
    sd.owner = explicitSd && explicitSd->owner ? explicitSd->owner : owner;
    sd.group = explicitSd && explicitSd->group ? explicitSd->group : parent.group;
    const bool hasExplicitDacl = explicitSd && explicitSd->daclPresent;
    if (hasExplicitDacl) {
        sd.daclProtected = explicitSd->daclProtected;
        for (Ace ace : explicitSd->dacl) {
            ace.flags &= ~kInheritedAce;
            sd.dacl.push_back(std::move(ace));
        }
    }
    if (!parent.daclPresent && !hasExplicitDacl) {
        sd.daclPresent = false;
        return sd;
    }
    if (sd.daclProtected || !parent.daclPresent) {
        return sd;
    }
    for (const Ace& ace : parent.dacl) {
        if (!(ace.flags & kContainerInheritAce)) {
            continue;
        }
        Ace child = ace;
        if (ace.flags & kNoPropagateInheritAce) {
            child.flags &= ~(kContainerInheritAce | kObjectInheritAce | kNoPropagateInheritAce);
        }
        child.flags = (child.flags & ~kInheritOnlyAce) | kInheritedAce;
        sd.dacl.push_back(std::move(child));
    }
    return sd;
}

}  // namespace zeq::reg

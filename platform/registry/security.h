#pragma once
// Key security: owner and access list per key, inheritance to new subkeys, and the access check.
// Principals are security identifiers (SIDs) as on Windows; descriptors travel in the
// self-relative binary layout (revision 1), which is also how the store keeps them.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/status.h"

namespace zeq::reg {

// Access rights of keys (the standard rights in the high word, the key rights in the low one).
inline constexpr uint32_t kKeyQueryValue = 0x0001;
inline constexpr uint32_t kKeySetValue = 0x0002;
inline constexpr uint32_t kKeyCreateSubKey = 0x0004;
inline constexpr uint32_t kKeyEnumerateSubKeys = 0x0008;
inline constexpr uint32_t kKeyNotify = 0x0010;
inline constexpr uint32_t kKeyCreateLink = 0x0020;
inline constexpr uint32_t kDelete = 0x00010000;
inline constexpr uint32_t kReadControl = 0x00020000;
inline constexpr uint32_t kWriteDac = 0x00040000;
inline constexpr uint32_t kWriteOwner = 0x00080000;
inline constexpr uint32_t kMaximumAllowed = 0x02000000;
inline constexpr uint32_t kGenericAll = 0x10000000;
inline constexpr uint32_t kGenericExecute = 0x20000000;
inline constexpr uint32_t kGenericWrite = 0x40000000;
inline constexpr uint32_t kGenericRead = 0x80000000;
inline constexpr uint32_t kKeyRead = 0x00020019;
inline constexpr uint32_t kKeyWrite = 0x00020006;
inline constexpr uint32_t kKeyAllAccess = 0x000F003F;

// Generic rights mapped onto key rights.
uint32_t MapGenericKeyAccess(uint32_t mask);

struct Sid {
    uint64_t authority = 0;  // 48 bits
    std::vector<uint32_t> subAuthorities;

    // "S-1-<authority>-<sub>-..." and back; nullopt for anything else.
    std::string ToString() const;
    std::u16string ToU16() const;
    static std::optional<Sid> Parse(std::string_view text);
    static std::optional<Sid> Parse(std::u16string_view text);

    // Binary form: revision 1, count, authority (6 bytes, big-endian), sub-authorities (LE).
    size_t EncodedSize() const { return 8 + 4 * subAuthorities.size(); }
    void Encode(std::vector<uint8_t>& out) const;
    // Reads a SID at the start of `in`; nullopt when malformed or cut short.
    static std::optional<Sid> Decode(std::span<const uint8_t> in);

    bool operator==(const Sid&) const = default;
};

inline constexpr uint8_t kAccessAllowedAce = 0;
inline constexpr uint8_t kAccessDeniedAce = 1;

inline constexpr uint8_t kObjectInheritAce = 0x01;
inline constexpr uint8_t kContainerInheritAce = 0x02;
inline constexpr uint8_t kNoPropagateInheritAce = 0x04;
inline constexpr uint8_t kInheritOnlyAce = 0x08;
inline constexpr uint8_t kInheritedAce = 0x10;

struct Ace {
    uint8_t type = kAccessAllowedAce;
    uint8_t flags = 0;
    uint32_t mask = 0;
    Sid sid;

    bool operator==(const Ace&) const = default;
};

// Which parts of a descriptor a get or set concerns.
inline constexpr uint32_t kOwnerSecurityInformation = 0x1;
inline constexpr uint32_t kGroupSecurityInformation = 0x2;
inline constexpr uint32_t kDaclSecurityInformation = 0x4;

struct SecurityDescriptor {
    std::optional<Sid> owner;
    std::optional<Sid> group;
    bool daclPresent = true;     // false: no access list, every access is granted
    bool daclProtected = false;  // true: ACEs of the parent are not inherited
    std::vector<Ace> dacl;

    bool operator==(const SecurityDescriptor&) const = default;
};

// The self-relative layout: 20-byte header, owner, group, access list.
std::vector<uint8_t> EncodeSecurityDescriptor(const SecurityDescriptor& sd);
// Checks every length and offset against the bytes given; nullopt when anything is malformed
// or an ACE is of another type than allowed or denied.
std::optional<SecurityDescriptor> DecodeSecurityDescriptor(std::span<const uint8_t> in);

// A caller as the access check sees it: its own SID and the groups it belongs to.
struct Principal {
    Sid user;
    std::vector<Sid> groups;

    bool Holds(const Sid& sid) const;
};

// Grants `desired` (generic rights mapped; kMaximumAllowed asks for all that the list allows)
// or answers AccessDenied. The owner is always granted READ_CONTROL and WRITE_DAC. ACEs are
// walked in order: a denied ACE refuses what is not yet granted.
Status AccessCheck(const SecurityDescriptor& sd, const Principal& who, uint32_t desired,
                   uint32_t& granted);

// The descriptor of a new key: the explicit descriptor's ACEs (when given) followed, unless it is
// protected, by the parent's inheritable ACEs; the owner is the explicit one or `owner`.
SecurityDescriptor InheritSecurity(const SecurityDescriptor& parent,
                                   const SecurityDescriptor* explicitSd, const Sid& owner);

}  // namespace zeq::reg

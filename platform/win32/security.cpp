// SIDs, access lists, descriptors and tokens in their Windows layouts; the bridge to the
// registry store's descriptors and principals.
#include "platform/win32/security.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/base/byteorder.h"
#include "platform/base/machine.h"
#include "platform/registry/principals.h"
#include "platform/win32/descriptors.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/memory.h"
#include "platform/win32/process.h"
#include "platform/win32/token.h"

namespace zeq::win32 {
namespace {

constexpr DWORD ERROR_UNKNOWN_REVISION = 1305;
constexpr size_t kAclHeader = 8;
constexpr size_t kAceHeader = 8;  // type, flags, size, mask
constexpr size_t kMaxSubAuthorities = 15;
constexpr size_t kMaxAclSize = 0xFFFF;

bool Fail(DWORD error) {
    SetError(error);
    return false;
}

// The bytes of a SID in the caller's memory: revision 1, a count, the authority, the
// sub-authorities. Empty for null or a malformed head.
std::span<const uint8_t> SidBytes(PSID sid) {
    const auto* p = static_cast<const uint8_t*>(sid);
    if (p == nullptr || p[0] != 1 || p[1] > kMaxSubAuthorities) {
        return {};
    }
    return {p, 8 + 4 * size_t{p[1]}};
}

std::optional<reg::Sid> SidOf(PSID sid) {
    const std::span<const uint8_t> bytes = SidBytes(sid);
    return bytes.empty() ? std::nullopt : reg::Sid::Decode(bytes);
}

bool IsAclRevision(BYTE revision) { return revision >= ACL_REVISION && revision <= 4; }

// The entries of a list in the caller's memory, bounded by its size.
bool ReadAcl(const ACL* acl, std::vector<reg::Ace>& aces) {
    if (acl == nullptr || !IsAclRevision(acl->AclRevision) || acl->AclSize < kAclHeader) {
        return false;
    }
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(acl), acl->AclSize);
    size_t pos = kAclHeader;
    for (WORD i = 0; i < acl->AceCount; ++i) {
        if (bytes.size() - pos < kAceHeader) {
            return false;
        }
        const size_t size = ReadLe16(&bytes[pos + 2]);
        if (size < kAceHeader || size > bytes.size() - pos ||
            (bytes[pos] != ACCESS_ALLOWED_ACE_TYPE && bytes[pos] != ACCESS_DENIED_ACE_TYPE)) {
            return false;
        }
        auto sid = reg::Sid::Decode(bytes.subspan(pos + kAceHeader, size - kAceHeader));
        if (!sid) {
            return false;
        }
        aces.push_back(reg::Ace{bytes[pos], bytes[pos + 1], ReadLe32(&bytes[pos + 4]), std::move(*sid)});
        pos += size;
    }
    return true;
}

// Where the next entry of a well-formed list goes; 0 for a malformed list.
size_t AclEnd(const ACL* acl) {
    std::vector<reg::Ace> aces;
    if (!ReadAcl(acl, aces)) {
        return 0;
    }
    size_t end = kAclHeader;
    for (const reg::Ace& ace : aces) {
        end += kAceHeader + ace.sid.EncodedSize();
    }
    return end;
}

void WriteAce(uint8_t* at, const reg::Ace& ace) {
    std::vector<uint8_t> sid;
    ace.sid.Encode(sid);
    at[0] = ace.type;
    at[1] = ace.flags;
    WriteLe16(at + 2, static_cast<uint16_t>(kAceHeader + sid.size()));
    WriteLe32(at + 4, ace.mask);
    std::memcpy(at + kAceHeader, sid.data(), sid.size());
}

// A new list in local memory.
PACL BuildAcl(const std::vector<reg::Ace>& aces, DWORD& error) {
    size_t size = kAclHeader;
    for (const reg::Ace& ace : aces) {
        size += kAceHeader + ace.sid.EncodedSize();
    }
    if (size > kMaxAclSize || aces.size() > 0xFFFF) {
        error = ERROR_ALLOTTED_SPACE_EXCEEDED;
        return nullptr;
    }
    auto* acl = static_cast<PACL>(LocalAlloc(LPTR, size));
    if (acl == nullptr) {
        error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    *acl = ACL{ACL_REVISION, 0, static_cast<WORD>(size), static_cast<WORD>(aces.size()), 0};
    auto* at = reinterpret_cast<uint8_t*>(acl) + kAclHeader;
    for (const reg::Ace& ace : aces) {
        WriteAce(at, ace);
        at += kAceHeader + ace.sid.EncodedSize();
    }
    error = ERROR_SUCCESS;
    return acl;
}

// One explicit entry applied to the list.
void Apply(const EXPLICIT_ACCESS_A& entry, const reg::Sid& sid, std::vector<reg::Ace>& aces) {
    const auto flags = static_cast<uint8_t>(entry.grfInheritance & 0x0F);
    auto ofTrustee = [&](uint8_t type) {
        return [&, type](const reg::Ace& ace) { return ace.sid == sid && ace.type == type; };
    };
    switch (entry.grfAccessMode) {
    case SET_ACCESS:
        std::erase_if(aces, [&](const reg::Ace& ace) { return ace.sid == sid; });
        aces.push_back(reg::Ace{reg::kAccessAllowedAce, flags, entry.grfAccessPermissions, sid});
        break;
    case GRANT_ACCESS:
        if (auto it = std::find_if(aces.begin(), aces.end(), ofTrustee(reg::kAccessAllowedAce)); it != aces.end()) {
            it->mask |= entry.grfAccessPermissions;
        } else {
            aces.push_back(reg::Ace{reg::kAccessAllowedAce, flags, entry.grfAccessPermissions, sid});
        }
        break;
    case DENY_ACCESS:
        aces.insert(aces.begin(), reg::Ace{reg::kAccessDeniedAce, flags, entry.grfAccessPermissions, sid});
        break;
    case REVOKE_ACCESS:
        std::erase_if(aces, [&](const reg::Ace& ace) { return ace.sid == sid; });
        break;
    default:
        break;
    }
}

}  // namespace

std::optional<reg::SecurityDescriptor> DescriptorOf(PSECURITY_DESCRIPTOR descriptor, DWORD& error) {
    const auto* sd = static_cast<const SECURITY_DESCRIPTOR*>(descriptor);
    error = ERROR_INVALID_SECURITY_DESCR;
    if (sd == nullptr || sd->Revision != SECURITY_DESCRIPTOR_REVISION || (sd->Control & SE_SELF_RELATIVE)) {
        return std::nullopt;
    }
    reg::SecurityDescriptor out;
    error = ERROR_INVALID_SID;
    for (auto [sid, part] : {std::pair{sd->Owner, &out.owner}, std::pair{sd->Group, &out.group}}) {
        if (sid != nullptr && !(*part = SidOf(sid))) {
            return std::nullopt;
        }
    }
    // No list, or a null list, grants every access.
    out.daclPresent = (sd->Control & SE_DACL_PRESENT) && sd->Dacl != nullptr;
    error = ERROR_INVALID_ACL;
    if (out.daclPresent && !ReadAcl(sd->Dacl, out.dacl)) {
        return std::nullopt;
    }
    error = ERROR_SUCCESS;
    return out;
}

reg::Principal PrincipalOf(uid_t uid) {
    static std::mutex lock;
    static auto* cache = new std::map<std::pair<std::string, uid_t>, reg::Principal>;
    const std::pair key{MachineRoot().string(), uid};
    std::lock_guard lk(lock);
    auto it = cache->find(key);
    if (it == cache->end()) {
        it = cache->emplace(key, reg::PrincipalForUid(uid)).first;
    }
    return it->second;
}

}  // namespace zeq::win32

using namespace zeq::win32;
using zeq::WriteLe32;
namespace reg = zeq::reg;

BOOL WINAPI ConvertSidToStringSidA(PSID sid, LPSTR* text) {
    const auto parsed = SidOf(sid);
    if (!parsed || text == nullptr) {
        return Fail(ERROR_INVALID_SID);
    }
    const std::string s = parsed->ToString();
    *text = static_cast<LPSTR>(LocalAlloc(LPTR, s.size() + 1));
    if (*text == nullptr) {
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    std::memcpy(*text, s.c_str(), s.size() + 1);
    return TRUE;
}

BOOL WINAPI AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE subAuthorityCount, DWORD s0,
                                     DWORD s1, DWORD s2, DWORD s3, DWORD s4, DWORD s5, DWORD s6, DWORD s7,
                                     PSID* sid) {
    if (authority == nullptr || sid == nullptr || subAuthorityCount > 8) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    const DWORD subs[] = {s0, s1, s2, s3, s4, s5, s6, s7};
    auto* bytes = static_cast<uint8_t*>(std::malloc(8 + 4 * size_t{subAuthorityCount}));
    if (bytes == nullptr) {
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    bytes[0] = 1;
    bytes[1] = subAuthorityCount;
    std::memcpy(bytes + 2, authority->Value, 6);
    for (BYTE i = 0; i < subAuthorityCount; ++i) {
        WriteLe32(bytes + 8 + 4 * i, subs[i]);
    }
    *sid = bytes;
    return TRUE;
}

PVOID WINAPI FreeSid(PSID sid) {
    std::free(sid);
    return nullptr;
}

BOOL WINAPI IsValidSid(PSID sid) { return !SidBytes(sid).empty(); }

DWORD WINAPI GetLengthSid(PSID sid) { return static_cast<DWORD>(SidBytes(sid).size()); }

BOOL WINAPI CopySid(DWORD destinationLength, PSID destination, PSID source) {
    const std::span<const uint8_t> bytes = SidBytes(source);
    if (bytes.empty() || destination == nullptr) {
        return Fail(bytes.empty() ? ERROR_INVALID_SID : ERROR_INVALID_PARAMETER);
    }
    if (destinationLength < bytes.size()) {
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(destination, bytes.data(), bytes.size());
    return TRUE;
}

BOOL WINAPI EqualSid(PSID a, PSID b) {
    const auto x = SidOf(a);
    const auto y = SidOf(b);
    SetError(ERROR_SUCCESS);
    return x && y && *x == *y;
}

BOOL WINAPI InitializeAcl(PACL acl, DWORD length, DWORD revision) {
    if (acl == nullptr || !IsAclRevision(static_cast<BYTE>(revision)) || revision > 4) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (length < kAclHeader || length > kMaxAclSize) {
        return Fail(length < kAclHeader ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_PARAMETER);
    }
    *acl = ACL{static_cast<BYTE>(revision), 0, static_cast<WORD>(length & ~DWORD{3}), 0, 0};
    return TRUE;
}

BOOL WINAPI AddAccessAllowedAce(PACL acl, DWORD revision, DWORD accessMask, PSID sid) {
    const auto owner = SidOf(sid);
    if (!owner) {
        return Fail(ERROR_INVALID_SID);
    }
    const size_t end = AclEnd(acl);
    if (end == 0 || !IsAclRevision(static_cast<BYTE>(revision))) {
        return Fail(ERROR_INVALID_ACL);
    }
    const size_t needed = kAceHeader + owner->EncodedSize();
    if (end + needed > acl->AclSize) {
        return Fail(ERROR_ALLOTTED_SPACE_EXCEEDED);
    }
    WriteAce(reinterpret_cast<uint8_t*>(acl) + end, reg::Ace{reg::kAccessAllowedAce, 0, accessMask, *owner});
    ++acl->AceCount;
    return TRUE;
}

DWORD WINAPI SetEntriesInAclA(ULONG count, PEXPLICIT_ACCESS_A entries, PACL oldAcl, PACL* newAcl) {
    if (newAcl == nullptr || (count > 0 && entries == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    std::vector<reg::Ace> aces;
    if (oldAcl != nullptr && !ReadAcl(oldAcl, aces)) {
        return ERROR_INVALID_ACL;
    }
    for (ULONG i = 0; i < count; ++i) {
        const TRUSTEE_A& trustee = entries[i].Trustee;
        const auto sid = SidOf(trustee.ptstrName);
        if (trustee.TrusteeForm != TRUSTEE_IS_SID || trustee.pMultipleTrustee != nullptr || !sid) {
            return ERROR_INVALID_PARAMETER;  // names are not offered
        }
        Apply(entries[i], *sid, aces);
    }
    // Denials ahead of allowances, each kind in its order.
    std::stable_partition(aces.begin(), aces.end(),
                          [](const reg::Ace& ace) { return ace.type == reg::kAccessDeniedAce; });
    DWORD error = ERROR_SUCCESS;
    *newAcl = BuildAcl(aces, error);
    return error;
}

BOOL WINAPI InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision) {
    if (descriptor == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (revision != SECURITY_DESCRIPTOR_REVISION) {
        return Fail(ERROR_UNKNOWN_REVISION);
    }
    *static_cast<SECURITY_DESCRIPTOR*>(descriptor) = SECURITY_DESCRIPTOR{SECURITY_DESCRIPTOR_REVISION, 0, 0,
                                                                         nullptr, nullptr, nullptr, nullptr};
    return TRUE;
}

BOOL WINAPI SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL daclPresent, PACL dacl,
                                      BOOL daclDefaulted) {
    auto* sd = static_cast<SECURITY_DESCRIPTOR*>(descriptor);
    if (sd == nullptr || sd->Revision != SECURITY_DESCRIPTOR_REVISION || (sd->Control & SE_SELF_RELATIVE)) {
        return Fail(ERROR_INVALID_SECURITY_DESCR);
    }
    sd->Control &= static_cast<WORD>(~(SE_DACL_PRESENT | SE_DACL_DEFAULTED));
    if (daclPresent) {
        sd->Control |= SE_DACL_PRESENT | (daclDefaulted ? SE_DACL_DEFAULTED : 0);
    }
    sd->Dacl = daclPresent ? dacl : nullptr;
    return TRUE;
}

BOOL WINAPI OpenProcessToken(HANDLE process, DWORD, PHANDLE token) {
    if (token == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    const pid_t pid = process == GetCurrentProcess() ? ::getpid() : ProcessIdOf(process);
    if (pid == 0) {
        return FALSE;
    }
    const std::optional<Identity> who = pid == ::getpid() ? std::optional(OwnIdentity()) : IdentityOf(pid);
    if (!who) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    *token = InsertHandle(std::make_shared<Token>(*who, pid == ::getpid()));
    return TRUE;
}

BOOL WINAPI CheckTokenMembership(HANDLE token, PSID sid, BOOL* isMember) {
    const auto wanted = SidOf(sid);
    if (!wanted || isMember == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    uid_t uid = OwnIdentity().uid;
    if (token != nullptr) {
        const auto object = LookupAs<Token>(token);
        if (!object) {
            return FALSE;
        }
        uid = object->Uid();
    }
    *isMember = PrincipalOf(uid).Holds(*wanted) ? TRUE : FALSE;
    return TRUE;
}

BOOL WINAPI GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS informationClass, LPVOID information,
                                DWORD length, PDWORD returnLength) {
    const auto object = LookupAs<Token>(token);
    if (!object) {
        return FALSE;
    }
    if (informationClass != TokenUser || returnLength == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    std::vector<uint8_t> sid;
    PrincipalOf(object->Uid()).user.Encode(sid);
    *returnLength = static_cast<DWORD>(sizeof(TOKEN_USER) + sid.size());
    if (information == nullptr || length < *returnLength) {
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    auto* user = static_cast<TOKEN_USER*>(information);
    auto* sidAt = static_cast<uint8_t*>(information) + sizeof(TOKEN_USER);
    std::memcpy(sidAt, sid.data(), sid.size());
    *user = TOKEN_USER{SID_AND_ATTRIBUTES{sidAt, 0}};
    return TRUE;
}

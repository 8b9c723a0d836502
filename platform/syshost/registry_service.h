#pragma once
// The registry of the machine for one user process: its key handles (HKEY_CURRENT_USER is the
// hive of the process's principal: SYSTEM's is HKEY_USERS\S-1-5-18), each request checked
// against the process's principal (the access an open granted is kept with its handle; the
// predefined keys are checked per request). Registry replies carry the Win32 error of the
// outcome in their status field, as the Reg*A calls return it.
#include <sys/types.h>

#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/syshost/protocol.h"

namespace zeq::syshost {

// Keys one process may hold open.
inline constexpr size_t kMaxKeys = 4096;

class RegistryService {
public:
    RegistryService(reg::Registry& registry, uid_t uid);

    // The reply frame of a registry request.
    std::vector<uint8_t> Handle(const Request& request);

private:
    struct Key {
        std::shared_ptr<reg::Hive> hive;
        reg::KeyId id = 0;
        uint32_t granted = 0;
    };
    struct Answer {
        Answer(reg::Status s = reg::Status::Ok, uint32_t info = 0) : status(s), information(info) {}
        reg::Status status;
        uint32_t information;
        std::vector<uint8_t> data;
    };

    Answer Dispatch(const Request& request);
    // The key a handle names, with `needed` access (AccessDenied otherwise).
    reg::Status Lookup(uint32_t handle, uint32_t needed, Key& out);
    // The hive and path of a predefined key's subkey.
    reg::Status ResolvePredefined(uint32_t handle, std::u16string_view path,
                                  std::shared_ptr<reg::Hive>& hive, std::u16string& rest);
    Answer OpenOrCreate(const Request& request);
    Answer Insert(Key key, uint32_t disposition, bool withDisposition);
    static Answer ValueAnswer(const reg::Value& value, uint32_t capacity, bool withName);
    Answer QueryValue(const Request& request);
    Answer SetValue(const Request& request);
    Answer DeleteValue(const Request& request);
    Answer DeleteKey(const Request& request);
    Answer EnumKey(const Request& request);
    Answer EnumValue(const Request& request);
    Answer QueryInfo(const Request& request);
    Answer SetSecurity(const Request& request);
    Answer Close(const Request& request);

    reg::Registry& m_registry;
    const reg::Principal m_principal;
    const reg::Sid m_user;
    std::unordered_map<uint32_t, Key> m_keys;
    uint32_t m_nextHandle = 1;
};

// The Win32 error of a store outcome.
uint32_t Win32ErrorOf(reg::Status status);

}  // namespace zeq::syshost

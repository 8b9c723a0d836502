#include "platform/syshost/object_service.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

#include "platform/base/byteorder.h"
#include "platform/base/trace.h"
#include "platform/registry/principals.h"
#include "platform/syshost/sync_state.h"

namespace zeq::syshost {
namespace {

const TraceTag kObjectServiceTag("syshost.objects");

// The Win32 errors of the replies.
constexpr uint32_t kObjectServiceErrorFileNotFound = 2;
constexpr uint32_t kObjectServiceErrorAccessDenied = 5;
constexpr uint32_t kObjectServiceErrorInvalidHandle = 6;
constexpr uint32_t kObjectServiceErrorNotEnoughMemory = 8;
constexpr uint32_t kObjectServiceErrorInvalidParameter = 87;
constexpr uint32_t kErrorNoSystemResources = 1450;

// The memory as the access granted lets a process have it. A mapping's: writable with the right
// to write, readable with the right to read, else nothing (-1). An event's, mutex's or
// semaphore's state page: writable with any right at all (a wait on an auto-reset event or a
// semaphore changes it), else nothing.
int MemoryFor(const ObjectReference& reference) {
    if (reference.object->kind != ObjectKind::Mapping) {
        return reference.granted != 0 ? fcntl(reference.object->memory, F_DUPFD_CLOEXEC, 0) : -1;
    }
    if (reference.granted & kSectionMapWrite) {
        return fcntl(reference.object->memory, F_DUPFD_CLOEXEC, 0);
    }
    if (reference.granted & kSectionMapRead) {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", reference.object->memory);
        return open(path, O_RDONLY | O_CLOEXEC);
    }
    return -1;
}

uint32_t Check(const NamedObject& object, const reg::Principal& caller, uint32_t desired, uint32_t& granted) {
    const uint32_t mapped = MapGenericObjectAccess(object.kind, desired);
    if (reg::AccessCheck(object.security, caller, mapped, granted) != reg::Status::Ok) {
        return kObjectServiceErrorAccessDenied;
    }
    granted = mapped;
    return 0;
}

// The memory of a new object: a mapping's zero-filled contents, or the state page of an event,
// mutex or semaphore laid out as its creator asked; -1 when there is none.
int MakeMemory(const ObjectRequest& request) {
    if (request.kind == ObjectKind::Mapping) {
        return MakeSealedMemory(request.size);
    }
    const int memory = MakeSealedMemory(kSyncPageSize);
    if (memory < 0) {
        return -1;
    }
    void* page = mmap(nullptr, kSyncPageSize, PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0);
    if (page == MAP_FAILED) {
        close(memory);
        return -1;
    }
    InitSyncState(*static_cast<SyncState*>(page),
                  SyncStart{request.kind, request.startCount, request.startExtra, request.pid});
    munmap(page, kSyncPageSize);
    return memory;
}

// A create's start that no object could have (a semaphore beyond its maximum, a mapping of no size).
bool ValidStart(const ObjectRequest& request) {
    switch (request.kind) {
    case ObjectKind::Mapping:
        return request.size != 0;
    case ObjectKind::Semaphore:
        return request.startExtra > 0 && request.startCount >= 0 && request.startCount <= request.startExtra;
    default:
        return true;
    }
}

}  // namespace

NamedObject::~NamedObject() { close(memory); }

std::shared_ptr<NamedObject> NamedObjects::Find(const std::string& name) {
    const auto it = m_names.find(name);
    if (it == m_names.end()) {
        return nullptr;
    }
    std::shared_ptr<NamedObject> object = it->second.lock();
    if (!object) {
        m_names.erase(it);
    }
    return object;
}

uint32_t NamedObjects::Create(const reg::Principal& caller, const ObjectRequest& request, ObjectReference& out,
                              bool& found) {
    std::lock_guard lk(m_lock);
    found = false;
    // SYSTEM and the Administrators make as many objects as they need.
    const bool counted = !reg::IsSystemOrAdministrator(caller);
    std::shared_ptr<NamedObject> object = Find(request.name);
    if (object && !counted && !object->madeBySystem) {
        ZEQ_TRACE(kObjectServiceTag, "%s: a name an ordinary user made, taken for a new object", request.name.c_str());
        m_names.erase(request.name);
        object.reset();
    }
    if (object) {
        if (object->kind != request.kind) {
            return kObjectServiceErrorInvalidHandle;
        }
        found = true;
        out.object = std::move(object);
        return Check(*out.object, caller, request.access, out.granted);
    }
    if (!ValidStart(request)) {
        return kObjectServiceErrorInvalidParameter;
    }
    if (counted && !CountMade(request.caller)) {
        ZEQ_TRACE(kObjectServiceTag, "uid %u has made %zu objects: %s refused", request.caller, kMaxObjectsPerUser,
                  request.name.c_str());
        return kErrorNoSystemResources;
    }
    const int memory = MakeMemory(request);
    if (memory < 0) {
        if (counted) {
            Uncount(request.caller);
        }
        return kObjectServiceErrorNotEnoughMemory;
    }
    reg::SecurityDescriptor security;
    security.daclPresent = false;
    if (request.security != nullptr && request.security->daclPresent) {
        security.dacl = request.security->dacl;
        security.daclPresent = true;
    }
    security.owner = caller.user;  // the creator owns it, whatever the descriptor names
    for (reg::Ace& ace : security.dacl) {
        ace.mask = MapGenericObjectAccess(request.kind, ace.mask);
    }
    const uint64_t size = request.kind == ObjectKind::Mapping ? request.size : kSyncPageSize;
    auto* made = new NamedObject(request.kind, request.name, std::move(security), memory, size, !counted);
    out.object = counted ? std::shared_ptr<NamedObject>(made,
                                                        [this, uid = request.caller](NamedObject* gone) {
                                                            delete gone;
                                                            Uncount(uid);
                                                        })
                         : std::shared_ptr<NamedObject>(made);
    out.granted = AllObjectAccess(request.kind);
    m_names[request.name] = out.object;
    ZEQ_TRACE(kObjectServiceTag, "%s made (%llu bytes)", request.name.c_str(), static_cast<unsigned long long>(size));
    return 0;
}

uint32_t NamedObjects::Open(const reg::Principal& caller, const ObjectRequest& request, ObjectReference& out) {
    std::lock_guard lk(m_lock);
    std::shared_ptr<NamedObject> object = Find(request.name);
    if (!object) {
        return kObjectServiceErrorFileNotFound;
    }
    if (object->kind != request.kind) {
        return kObjectServiceErrorInvalidHandle;
    }
    out.object = std::move(object);
    return Check(*out.object, caller, request.access, out.granted);
}

void NamedObjects::Release(ObjectReference& reference) {
    const std::string name = reference.object->name;
    reference.object.reset();
    std::lock_guard lk(m_lock);
    Find(name);  // forgets the name when that was the last reference
}

bool NamedObjects::CountMade(uid_t uid) {
    std::lock_guard lk(m_madeLock);
    size_t& made = m_made[uid];
    if (made >= kMaxObjectsPerUser) {
        return false;
    }
    ++made;
    return true;
}

void NamedObjects::Uncount(uid_t uid) {
    std::lock_guard lk(m_madeLock);
    if (const auto it = m_made.find(uid); it != m_made.end() && --it->second == 0) {
        m_made.erase(it);
    }
}

ObjectService::ObjectService(NamedObjects& objects, uid_t uid, pid_t pid)
    : m_objects(objects), m_uid(uid), m_pid(pid), m_principal(reg::PrincipalForUid(uid)) {}

ObjectService::~ObjectService() {
    for (auto& [handle, reference] : m_references) {
        m_objects.Release(reference);
    }
}

uint32_t ObjectService::Take(const Request& request, ObjectReference& reference, bool& found) {
    ObjectRequest asked{m_uid, static_cast<ObjectKind>(request.arg1), {}, request.arg0};
    asked.pid = m_pid;
    found = true;
    if (request.op == Op::ObjectOpen) {
        asked.name.assign(request.payload.begin(), request.payload.end());
        return m_objects.Open(m_principal, asked, reference);
    }
    const size_t nameSize = ReadLe16(&request.payload[8]);
    asked.size = ReadLe64(request.payload.data());
    asked.startCount = static_cast<int32_t>(ReadLe32(&request.payload[0]));
    asked.startExtra = static_cast<int32_t>(ReadLe32(&request.payload[4]));
    asked.name.assign(request.payload.begin() + kObjectCreateFixed,
                      request.payload.begin() + static_cast<ptrdiff_t>(kObjectCreateFixed + nameSize));
    const std::span<const uint8_t> descriptor = request.payload.subspan(kObjectCreateFixed + nameSize);
    std::optional<reg::SecurityDescriptor> security;
    if (!descriptor.empty()) {
        security = reg::DecodeSecurityDescriptor(descriptor);
        if (!security) {
            return kObjectServiceErrorInvalidParameter;
        }
        asked.security = &*security;
    }
    return m_objects.Create(m_principal, asked, reference, found);
}

std::vector<uint8_t> ObjectService::Handle(const Request& request, int& descriptor) {
    descriptor = -1;
    auto reply = [&](uint32_t status, uint32_t information, std::span<const uint8_t> payload = {}) {
        return EncodeReply(Reply{request.op, request.tag, status, information, payload});
    };
    if (request.op == Op::ObjectClose) {
        const auto it = m_references.find(request.handle);
        if (it == m_references.end()) {
            return reply(kObjectServiceErrorInvalidHandle, 0);
        }
        m_objects.Release(it->second);
        m_references.erase(it);
        return reply(0, 0);
    }
    if (m_references.size() >= kMaxObjectReferences) {
        return reply(kErrorNoSystemResources, 0);
    }
    ObjectReference reference;
    bool found = false;
    if (const uint32_t error = Take(request, reference, found); error != 0) {
        if (reference.object) {
            m_objects.Release(reference);
        }
        return reply(error, 0);
    }
    descriptor = MemoryFor(reference);
    std::vector<uint8_t> payload(kObjectReplySize);
    WriteLe32(&payload[0], found ? 1 : 0);
    WriteLe32(&payload[4], reference.granted);
    WriteLe64(&payload[8], reference.object->size);
    if (reference.object->security.owner) {
        reference.object->security.owner->Encode(payload);
    }
    uint32_t handle = 0;
    while (handle == 0 || m_references.contains(handle)) {
        handle = m_nextHandle++;
    }
    m_references.emplace(handle, std::move(reference));
    return reply(0, handle, payload);
}

}  // namespace zeq::syshost

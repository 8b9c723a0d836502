#pragma once
// The machine's named kernel objects, kept by the system host alone: each name's kind, its
// access list and its memory. A process asks for an object by name; the host checks the access
// it asks for against the object's list for the process's principal (SO_PEERCRED) and hands the
// memory over as a descriptor that allows no more than was granted. Nothing a process can write
// decides who may open what. An object lives while some process holds a reference to it; the
// name goes with the last one (a process's references go with its connection). A mapping's memory
// is its contents; an event's, mutex's or semaphore's is the page of its state (sync_state.h),
// laid out by the host before anyone can see it.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/registry/security.h"
#include "platform/syshost/object_rights.h"
#include "platform/syshost/protocol.h"

namespace zeq::syshost {

// References one process may hold at once, and objects the processes of one ordinary principal
// (neither SYSTEM nor an Administrator) may have made that still live: each object holds a
// descriptor of the host, so a user's flood must not use them up.
inline constexpr size_t kMaxObjectReferences = 1024;
inline constexpr size_t kMaxObjectsPerUser = 256;

struct NamedObject {
    NamedObject(ObjectKind k, std::string n, reg::SecurityDescriptor sd, int fd, uint64_t bytes, bool system)
        : kind(k), name(std::move(n)), security(std::move(sd)), memory(fd), size(bytes), madeBySystem(system) {}
    ~NamedObject();
    NamedObject(const NamedObject&) = delete;
    NamedObject& operator=(const NamedObject&) = delete;

    const ObjectKind kind;
    const std::string name;
    const reg::SecurityDescriptor security;  // no access list: every principal
    const int memory;                        // a memfd, sealed at its size
    const uint64_t size;
    const bool madeBySystem;  // by SYSTEM or an Administrator
};

// A reference a process was given, with the access granted by the check.
struct ObjectReference {
    std::shared_ptr<NamedObject> object;
    uint32_t granted = 0;
};

// What a create or open asks for.
struct ObjectRequest {
    uid_t caller;
    ObjectKind kind;
    std::string name;
    uint32_t access;  // an open's desired access; a create's when the name exists
    uint64_t size = 0;                                   // a mapping's create
    int32_t startCount = 0;                              // an event's, mutex's or semaphore's create
    int32_t startExtra = 0;
    pid_t pid = 0;                                       // the caller's process
    const reg::SecurityDescriptor* security = nullptr;   // a create's, when given
};

class NamedObjects {
public:
    // Finds the object of the name or makes it (`found` tells which). SYSTEM or an Administrator
    // that finds an object an ordinary principal made takes the name for a new object of its own
    // (the old one stays with its holders, nameless): a user cannot plant the object a service
    // makes, nor keep it from making it. A Win32 error: the name
    // belongs to another kind (ERROR_INVALID_HANDLE), the list refuses the caller
    // (ERROR_ACCESS_DENIED), no memory (ERROR_NOT_ENOUGH_MEMORY), an ordinary caller's principal
    // has made kMaxObjectsPerUser (ERROR_NO_SYSTEM_RESOURCES).
    uint32_t Create(const reg::Principal& caller, const ObjectRequest& request, ObjectReference& out, bool& found);
    // Finds the object of the name (ERROR_FILE_NOT_FOUND) and checks the caller's access.
    uint32_t Open(const reg::Principal& caller, const ObjectRequest& request, ObjectReference& out);
    // Gives a reference back; the name goes with the last one.
    void Release(ObjectReference& reference);

private:
    // Under the lock: the live object of the name, or null (a dead one's name forgotten).
    std::shared_ptr<NamedObject> Find(const std::string& name);
    // Counts an object an ordinary user makes (false: it has made its share), until it goes.
    bool CountMade(uid_t uid);
    void Uncount(uid_t uid);

    std::mutex m_lock;
    std::unordered_map<std::string, std::weak_ptr<NamedObject>> m_names;
    std::mutex m_madeLock;  // apart: an object's last reference may go under m_lock
    std::unordered_map<uid_t, size_t> m_made;
};

// One process's requests: the references it holds, all given back when its connection ends.
class ObjectService {
public:
    ObjectService(NamedObjects& objects, uid_t uid, pid_t pid);
    ~ObjectService();
    ObjectService(const ObjectService&) = delete;
    ObjectService& operator=(const ObjectService&) = delete;

    // The reply to an object request, and the descriptor that goes with it (-1: none; the
    // caller sends and closes it).
    std::vector<uint8_t> Handle(const Request& request, int& descriptor);

private:
    uint32_t Take(const Request& request, ObjectReference& reference, bool& found);

    NamedObjects& m_objects;
    const uid_t m_uid;
    const pid_t m_pid;
    const reg::Principal m_principal;
    std::unordered_map<uint32_t, ObjectReference> m_references;
    uint32_t m_nextHandle = 1;
};

}  // namespace zeq::syshost

#pragma once
// The kinds of named kernel objects, their access rights and their memory, as both ends of the
// system host's socket see them: the Win32 core maps the rights of the descriptors it sends, the
// host maps the access a process asks for before it checks it against an object's list.
#include <cstdint>

namespace zeq::syshost {

enum class ObjectKind : uint32_t { Event = 1, Mutex = 2, Semaphore = 3, Mapping = 4 };

// The kinds whose names the host keeps.
constexpr bool IsServedObjectKind(uint32_t kind) {
    return kind >= static_cast<uint32_t>(ObjectKind::Event) && kind <= static_cast<uint32_t>(ObjectKind::Mapping);
}

// The rights of a section that decide what its memory is handed out for.
inline constexpr uint32_t kSectionQuery = 0x0001;
inline constexpr uint32_t kSectionMapWrite = 0x0002;
inline constexpr uint32_t kSectionMapRead = 0x0004;

// Generic rights mapped onto the kind's own rights.
uint32_t MapGenericObjectAccess(ObjectKind kind, uint32_t mask);
// All the kind's rights (what a create that finds the object asks for).
uint32_t AllObjectAccess(ObjectKind kind);

// Zero-filled memory of `size` bytes that no holder can resize or seal otherwise (a memfd); -1
// when there is none.
int MakeSealedMemory(uint64_t size);

}  // namespace zeq::syshost

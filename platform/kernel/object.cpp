// The object manager: object headers with reference counts, and the kernel handle table.
#include "platform/kernel/object.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/kernel/dispatcher.h"
#include "platform/kernel/ex.h"
#include "platform/kernel/ps.h"

namespace zeq::kernel {
namespace {

constexpr ULONG kHeaderMagic = 0x6A624F5A;  // "ZObj"

struct alignas(16) ObjectHeader {
    std::atomic<LONG_PTR> references;
    POBJECT_TYPE type;
    ULONG magic;
    bool inPool;
    WORK_QUEUE_ITEM deferredDelete;  // for types deleted at PASSIVE_LEVEL
};

ObjectHeader* HeaderOf(PVOID object) {
    auto* header =
        object == nullptr
            ? nullptr
            : reinterpret_cast<ObjectHeader*>(static_cast<char*>(object) - sizeof(ObjectHeader));
    if (header == nullptr || header->magic != kHeaderMagic) {
        BugCheck(KMODE_EXCEPTION_NOT_HANDLED, "not an object of the object manager",
                 reinterpret_cast<ULONG_PTR>(object));
    }
    return header;
}

// Kernel handles: the top bit set as on Windows, then the slot number times 4.
constexpr ULONG_PTR kKernelHandleBits = ~ULONG_PTR{0} << 31;

struct HandleEntry {
    PVOID object;
    ACCESS_MASK access;
};

class HandleTable {
public:
    HANDLE Insert(PVOID object, ACCESS_MASK access) {
        std::lock_guard lk(m_lock);
        size_t slot;
        if (!m_free.empty()) {
            slot = m_free.back();
            m_free.pop_back();
            m_entries[slot] = HandleEntry{object, access};
        } else {
            slot = m_entries.size();
            m_entries.push_back(HandleEntry{object, access});
        }
        return reinterpret_cast<HANDLE>(kKernelHandleBits | ((slot + 1) << 2));
    }
    // The entry's object (referenced), or null.
    PVOID Reference(HANDLE handle, ACCESS_MASK* access) {
        std::lock_guard lk(m_lock);
        HandleEntry* entry = Find(handle);
        if (entry == nullptr) {
            return nullptr;
        }
        ObReferenceObject(entry->object);
        *access = entry->access;
        return entry->object;
    }
    // Removes the entry and answers its object (whose reference the caller drops), or null.
    PVOID Remove(HANDLE handle) {
        std::lock_guard lk(m_lock);
        HandleEntry* entry = Find(handle);
        if (entry == nullptr) {
            return nullptr;
        }
        PVOID object = entry->object;
        *entry = HandleEntry{nullptr, 0};
        m_free.push_back(static_cast<size_t>(entry - m_entries.data()));
        return object;
    }

private:
    HandleEntry* Find(HANDLE handle) {
        const auto value = reinterpret_cast<ULONG_PTR>(handle);
        if ((value & kKernelHandleBits) != kKernelHandleBits || (value & 3) != 0) {
            return nullptr;
        }
        const ULONG_PTR slot = ((value & ~kKernelHandleBits) >> 2) - 1;
        if (slot >= m_entries.size() || m_entries[slot].object == nullptr) {
            return nullptr;
        }
        return &m_entries[slot];
    }

    std::mutex m_lock;
    std::vector<HandleEntry> m_entries;
    std::vector<size_t> m_free;
};

HandleTable& Handles() {
    static HandleTable* table = new HandleTable;  // never destroyed: threads outlive teardown
    return *table;
}

}  // namespace

PVOID CreateObject(POBJECT_TYPE type, size_t bodySize, bool inPool) {
    const size_t total = sizeof(ObjectHeader) + bodySize;
    void* memory =
        inPool ? ExAllocatePoolWithTag(NonPagedPool, total, type->PoolTag) : std::malloc(total);
    if (memory == nullptr) {
        return nullptr;
    }
    std::memset(memory, 0, total);
    auto* header = new (memory) ObjectHeader;
    header->references.store(1);
    header->type = type;
    header->magic = kHeaderMagic;
    header->inPool = inPool;
    return header + 1;
}

POBJECT_TYPE TypeOfObject(PVOID object) {
    return HeaderOf(object)->type;
}

HANDLE InsertHandle(PVOID object, ACCESS_MASK grantedAccess) {
    ObReferenceObject(object);
    return Handles().Insert(object, grantedAccess);
}

}  // namespace zeq::kernel

using namespace zeq::kernel;

LONG_PTR ObReferenceObject(PVOID Object) {
    return HeaderOf(Object)->references.fetch_add(1) + 1;
}

static void DestroyObject(PVOID object) {
    ObjectHeader* header = HeaderOf(object);
    header->type->Delete(object);
    header->magic = 0;
    const bool inPool = header->inPool;
    header->~ObjectHeader();
    if (inPool) {
        ExFreePool(header);
    } else {
        std::free(header);
    }
}

LONG_PTR ObDereferenceObject(PVOID Object) {
    ObjectHeader* header = HeaderOf(Object);
    const LONG_PTR left = header->references.fetch_sub(1) - 1;
    if (left == 0) {
        if (header->type->DeleteAtPassiveLevel && KeGetCurrentIrql() > PASSIVE_LEVEL) {
            ExInitializeWorkItem(&header->deferredDelete, DestroyObject, Object);
            ExQueueWorkItem(&header->deferredDelete, CriticalWorkQueue);
        } else {
            DestroyObject(Object);
        }
    } else if (left < 0) {
        BugCheck(KMODE_EXCEPTION_NOT_HANDLED, "object dereferenced more often than referenced",
                 reinterpret_cast<ULONG_PTR>(Object));
    }
    return left;
}

NTSTATUS ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK, POBJECT_TYPE ObjectType,
                                   KPROCESSOR_MODE, PVOID* Object,
                                   POBJECT_HANDLE_INFORMATION HandleInformation) {
    PVOID object;
    ACCESS_MASK access = THREAD_ALL_ACCESS;
    if (Handle == NtCurrentThread()) {
        object = CurrentThread();
        ObReferenceObject(object);
    } else {
        object = Handles().Reference(Handle, &access);
        if (object == nullptr) {
            return STATUS_INVALID_HANDLE;
        }
    }
    if (ObjectType != nullptr && TypeOfObject(object) != ObjectType) {
        ObDereferenceObject(object);
        return STATUS_OBJECT_TYPE_MISMATCH;
    }
    if (HandleInformation != nullptr) {
        HandleInformation->HandleAttributes = OBJ_KERNEL_HANDLE;
        HandleInformation->GrantedAccess = access;
    }
    *Object = object;
    return STATUS_SUCCESS;
}

NTSTATUS ZwClose(HANDLE Handle) {
    PVOID object = Handles().Remove(Handle);
    if (object == nullptr) {
        return STATUS_INVALID_HANDLE;
    }
    ObDereferenceObject(object);
    return STATUS_SUCCESS;
}

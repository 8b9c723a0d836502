#pragma once
// The stack message layer's own state, shared by its files (not by its users).
#include <atomic>
#include <cstdint>

#include "lib/classlib/CritSec.h"
#include "platform/base/trace.h"
#include "service/HandleList.h"
#include "service/ProfileNameList.h"
#include "service/StackLayer.h"
#include "service/XpliBinding.h"

struct DataTestState {
    bool busy;
    uint16_t number;
    uint32_t value1;
};

struct StackLayerState {
    XpliBinding xpli;
    XpliRegistration* registration = nullptr;
    bool initialised = false;
    CRITICAL_SECTION deviceLock;
    CRITICAL_SECTION connectionLock;
    // Guards the client-information block, the name list being gathered and the data tests.
    CRITICAL_SECTION stateLock;
    HList* devices = nullptr;
    HList* connections = nullptr;
    CStackEvents* manager = nullptr;
    // One counter for the whole process, wrapping at 65536; atomic, since a number taken twice
    // would hand a confirmation to the wrong request.
    std::atomic<uint16_t> nextNumber{1};
    ClientInfoBlock clientInfo = {};
    bool clientInfoPending = false;
    uint16_t clientInfoNumber = 0;
    ProfileNameAccumulator accumulator;
    DataTestState dataTests[2] = {};
};

extern StackLayerState g_stack;

inline const zeq::TraceTag kStackTag("service.stack");
#define StackTrace(...) ZEQ_TRACE(kStackTag, __VA_ARGS__)

// Whether `element` is one of the list's; the list's lock is held.
inline bool HListHolds(HList* list, const void* element) {
    for (void* e = HListFirst(list, HLIST_FIRST); e; e = HListNext(list))
        if (e == element) return true;
    return false;
}

// `element` when it is one of the list's (taking `lock` to look); the layer initialised.
template <typename T>
T* ListedOrNull(T* element, HList*& list, CRITICAL_SECTION& lock) {
    if (!g_stack.initialised || !element) return nullptr;
    classlib::CritSecLock held(lock);
    return HListHolds(list, element) ? element : nullptr;
}

inline uint16_t NewMessageNumber() { return g_stack.nextNumber.fetch_add(1, std::memory_order_relaxed); }

// Encodes the record into a buffer of `bufferSize` bytes and puts it to the device's application.
DWORD BtSvc_PutMessage(const BtMsgRecord& record, uint32_t bufferSize, XpliApplication* application);

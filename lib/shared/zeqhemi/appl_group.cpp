// Application groups: a table of member processes in a named block; one process ends them all,
// asking the members that watch first and terminating whoever stays.
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "lib/shared/zeqhemi/channel_block.h"

namespace zeq::hemi {
namespace {

constexpr int kGroupPairs = 512;
constexpr int kMaxRequests = 5;          // termination requests to a watching member
constexpr uint32_t kActiveBelow = 100;   // a pair's counter below this is still being ended
constexpr uint32_t kDone = 999999;
constexpr DWORD kPassPauseMs = 900;

struct GroupPair {
    uint32_t processId;  // 0 = free
    uint32_t value;      // nonzero: the member watches its termination semaphore
};
struct GroupTable {
    GroupPair pairs[kGroupPairs];
};
static_assert(sizeof(GroupTable) == 4096);

// A member's mapping stays open, so that the table lives as long as a member does; one per
// group and process.
std::mutex g_lock;
std::map<std::string, CMMAP_HANDLE>& Mappings() {
    static auto* mappings = new std::map<std::string, CMMAP_HANDLE>;
    return *mappings;
}

CMMAP_HANDLE GroupMapping(const char* group) {
    std::lock_guard lk(g_lock);
    CMMAP_HANDLE& h = Mappings()[group];
    if (!h) {
        h = cmmap_mapmem(group, sizeof(GroupTable));
    }
    return h;
}

std::string TerminationName(DWORD processId) {
    char name[32];
    std::snprintf(name, sizeof name, "ZEQAPPLGROUPTERM%u", processId);
    return name;
}

// Asks a watching member once to end.
void RequestTermination(DWORD processId) {
    if (CSEM_HANDLE s = csem_alloc(0, 1, TerminationName(processId).c_str())) {
        csem_v(s);
        csem_free(s);
    }
}

bool Terminate(DWORD processId) {
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, processId);
    if (!process) {
        return false;
    }
    const bool ended = TerminateProcess(process, 0xFFFFFFFF);
    CloseHandle(process);
    return ended;
}

}  // namespace
}  // namespace zeq::hemi

using namespace zeq::hemi;

extern "C" {

int ApplGroupSet(const char* group, DWORD processId, DWORD value) {
    CMMAP_HANDLE h = group ? GroupMapping(group) : nullptr;
    auto* t = h ? static_cast<GroupTable*>(cmmap_lock(h)) : nullptr;
    if (!t) {
        return 0;
    }
    GroupPair* pair = nullptr;
    for (GroupPair& p : t->pairs) {
        if (p.processId == processId) {
            pair = &p;
            break;
        }
    }
    for (int i = kGroupPairs - 1; !pair && i >= 0; --i) {
        if (t->pairs[i].processId == 0) {
            pair = &t->pairs[i];
        }
    }
    if (pair) {
        *pair = GroupPair{processId, value};
    }
    cmmap_unlock(h);
    return pair ? 1 : 0;
}

void ApplGroupDelete(const char* group, DWORD processId) {
    CMMAP_HANDLE h = group ? GroupMapping(group) : nullptr;
    auto* t = h ? static_cast<GroupTable*>(cmmap_lock(h)) : nullptr;
    if (!t) {
        return;
    }
    for (GroupPair& p : t->pairs) {
        if (p.processId == processId) {
            p.processId = 0;  // the value stays
            break;
        }
    }
    cmmap_unlock(h);
}

CSEM_HANDLE ApplGroupCreateTerminationObject() {
    return csem_alloc(0, 1, TerminationName(GetCurrentProcessId()).c_str());
}

int ApplGroupFreeTerminationObject(CSEM_HANDLE handle) { return handle ? csem_free(handle) : 0; }

int ApplGroupShouldTerminate(CSEM_HANDLE handle) { return handle && csem_p_nowait(handle) == 0 ? 1 : 0; }

int ApplGroupTerminate(const char* group) {
    if (!group) {
        return 1;
    }
    std::vector<uint32_t> counters(kGroupPairs, 0);
    int result = 0;
    for (;;) {
        CMMAP_HANDLE h = cmmap_mapmem(group, sizeof(GroupTable));
        auto* t = h ? static_cast<GroupTable*>(cmmap_lock(h)) : nullptr;
        if (!t) {
            if (h) {
                cmmap_unmap(h);
            }
            return result ? result : 1;
        }
        bool active = false;
        for (int i = 0; i < kGroupPairs; ++i) {
            GroupPair& pair = t->pairs[i];
            if (pair.processId == 0 || counters[i] >= kActiveBelow) {
                continue;
            }
            active = true;
            // The table holds bare process ids, which the system reuses: only a process that still
            // maps this table, and that this caller may signal, is asked or ended.
            if (!cmmap_member_signalable(h, pair.processId)) {
                result = result ? result : 2;
                counters[i] = kDone;
            } else if (pair.value != 0 && counters[i] < kMaxRequests) {
                RequestTermination(pair.processId);
                ++counters[i];
            } else {
                if (Terminate(pair.processId)) {
                    pair.processId = 0;
                } else {
                    result = result ? result : 2;
                }
                counters[i] = kDone;
            }
        }
        cmmap_unlock(h);
        cmmap_unmap(h);
        if (!active) {
            return result;
        }
        Sleep(kPassPauseMs);
    }
}

}  // extern "C"

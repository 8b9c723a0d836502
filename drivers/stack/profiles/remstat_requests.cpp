// The remote statistics' requests and answers: the pending requests with their answer timers,
// the answers built from the HCI manager's link information, and the completions on "REM_COMP"
// that reach the FACILITY requester.
#include <cstring>

#include "drivers/stack/hm/hm_base.h"
#include "drivers/stack/hm/hm_command.h"
#include "drivers/stack/hm/link_statistics.h"
#include "drivers/stack/msg/facility.h"
#include "drivers/stack/profiles/remstat_internal.h"
#include "os/StackLock.h"
#include "platform/base/handle_table.h"
#include "platform/base/trace.h"

namespace {

const zeq::TraceTag kTag("remstat");

// "REM_COMP": handle words of completion records.
OsQueue g_completions;
ULONG g_completionRing[REMSTAT_QUEUE_WORDS];

void Unlink(RemStatLink* link, RemStatPending* pending) {
    for (RemStatPending** at = &link->Pending; *at != nullptr; at = &(*at)->Next) {
        if (*at == pending) {
            *at = pending->Next;
            return;
        }
    }
}

void FreePending(RemStatLink* link, RemStatPending* pending) {
    Os_StopTimer(&pending->Timer);
    Unlink(link, pending);
    Os_Free(pending);
}

// The link that holds the pending request, or null.
RemStatLink* HolderOf(const RemStatPending* pending) {
    for (RemStatLink* link = RemStat_FirstLink(); link != nullptr; link = link->Next) {
        for (const RemStatPending* p = link->Pending; p != nullptr; p = p->Next) {
            if (p == pending) {
                return link;
            }
        }
    }
    return nullptr;
}

// Queues a completion record on "REM_COMP"; full: the record is dropped.
void Queue(const RemStatCompletion& completion) {
    auto* record = static_cast<RemStatCompletion*>(Os_Alloc(sizeof(RemStatCompletion)));
    if (record == nullptr) {
        return;
    }
    *record = completion;
    const uint32_t word = zeq::RegisterAddress(record);
    if (word == 0 || Os_SendToQueue(&g_completions, &word, 1, 0) != kOsOk) {
        ZEQ_TRACE(kTag, "a completion dropped");
        zeq::ReleaseHandle(word);
        Os_Free(record);
    }
}

void Deliver(const RemStatCompletion& completion) {
    uint32_t values[REMSTAT_COMPLETION_VALUES];
    RemStat_CompletionValues(completion, values);
    ZEQ_TRACE(kTag, "statistics of handle %#x: class %u, status %u, quality %u%%", completion.AclHandle,
              completion.Class, completion.Status, completion.Values[3]);
    Bt_IndReadRemoteStatistic(values, REMSTAT_COMPLETION_VALUES);
}

int AnswerTimerExpired(OsTimer*, ULONG_PTR userData) {
    auto* pending = reinterpret_cast<RemStatPending*>(userData);
    ZEQ_TRACE(kTag, "no answer to request %u in time", pending->TransactionId);
    RemStatCompletion completion{};
    completion.Class = REMSTAT_CLASS_NO_ANSWER;
    completion.Status = REMSTAT_STATUS_FAILED;
    completion.Requester = pending->Requester;
    Queue(completion);
    if (RemStatLink* link = HolderOf(pending)) {
        Unlink(link, pending);
    }
    Os_Free(pending);
    return 0;
}

// Completion of the link information (command 264): handle, record (8 words), class, status,
// seconds connected, the request's transaction id.
void LinkInformationDone(const uint32_t* values, uint32_t count) {
    if (count < 13) {
        return;
    }
    const auto handle = static_cast<int32_t>(values[0]);
    RemStatLink* link = RemStat_FirstLink();
    while (link != nullptr && (link->AclHandle != handle || link->State != REMSTAT_OPEN)) {
        link = link->Next;
    }
    if (link == nullptr) {
        return;
    }
    RemStatPdu response{REMSTAT_PDU_RESPONSE, static_cast<uint16_t>(values[12]), {}};
    Hm_StatisticValues(values + 1, values[9], values[11], response.Values);
    const uint32_t result = RemStat_SendPdu(link, response);
    if (result != 0) {
        ZEQ_TRACE(kTag, "the answer to request %u was not sent (%#x)", response.TransactionId, result);
    }
}

void AskLinkInformation(const RemStatLink* link, uint16_t transactionId) {
    if (link->AclHandle < 0) {
        return;
    }
    HmRecord* command = Hm_AllocRecord();
    if (command == nullptr) {
        return;
    }
    std::memset(command, 0, sizeof(*command));
    command->w[HM_W_CODE] = HM_CMD_LINK_INFORMATION;
    command->w[HM_W_COMPLETION] = Hm_CompletionWord(LinkInformationDone);
    command->w[HM_W_USER] = transactionId;
    command->w[3] = static_cast<uint32_t>(link->AclHandle);
    if (Hm_Post(command) != 0) {
        Hm_FreeRecord(command);
    }
}

void Answered(const RemStatLink* link, const RemStatPdu& response) {
    for (RemStatLink* holder = RemStat_FirstLink(); holder != nullptr; holder = holder->Next) {
        if (!BdAddr_Equal(holder->Address, link->Address)) {
            continue;
        }
        for (RemStatPending* pending = holder->Pending; pending != nullptr; pending = pending->Next) {
            if (pending->TransactionId != response.TransactionId) {
                continue;
            }
            RemStatCompletion completion{};
            completion.AclHandle = static_cast<uint32_t>(link->AclHandle);
            std::memcpy(completion.Values, response.Values, sizeof(completion.Values));
            const bool failed = (response.Values[0] | response.Values[1] | response.Values[2] |
                                 response.Values[3]) == 0;
            completion.Class = failed ? REMSTAT_CLASS_FAILED : REMSTAT_CLASS_SUCCESS;
            completion.Status = failed ? REMSTAT_STATUS_FAILED : 0;
            completion.Requester = pending->Requester;
            Queue(completion);
            FreePending(holder, pending);
            return;
        }
    }
}

}  // namespace

bool RemStat_InitQueues() {
    return Os_CreateQueue(&g_completions, "REM_COMP", g_completionRing, REMSTAT_QUEUE_WORDS, kOsFixedSize, 1,
                          kOsWaitFifo) == kOsOk;
}

void RemStat_ExitQueues() {
    RemStatCompletion completion{};
    while (RemStat_TakeCompletion(&completion)) {
    }
    Os_DeleteQueue(&g_completions);
}

void RemStat_FreePending(RemStatLink* link) {
    while (link->Pending != nullptr) {
        FreePending(link, link->Pending);
    }
}

void RemStat_Received(RemStatLink* link, const RemStatPdu& pdu) {
    if (pdu.Type == REMSTAT_PDU_REQUEST) {
        AskLinkInformation(link, pdu.TransactionId);
    } else if (pdu.Type == REMSTAT_PDU_RESPONSE) {
        Answered(link, pdu);
    }
}

bool RemStat_TakeCompletion(RemStatCompletion* completion) {
    uint32_t word = 0;
    ULONG size = 0;
    if (Os_ReceiveFromQueue(&g_completions, &word, 1, &size, 0) != kOsOk) {
        return false;
    }
    auto* record = static_cast<RemStatCompletion*>(zeq::ResolveHandle(word));
    zeq::ReleaseHandle(word);
    *completion = *record;
    Os_Free(record);
    return true;
}

void RemStat_CompletionValues(const RemStatCompletion& completion, uint32_t* values) {
    values[0] = completion.AclHandle;
    std::memcpy(values + 1, completion.Values, sizeof(completion.Values));
    values[12] = completion.Class;
    values[13] = completion.Status;
    values[14] = completion.Requester;
}

namespace {

// RemStat_SendRequest under the stack lock: its result, and in *failure what the requester is to
// hear of a request that was not sent (class 0 when nothing).
uint32_t SendRequestLocked(uint32_t transactionId, const BdAddr& address, uint32_t requester,
                           RemStatCompletion* failure) {
    CStackLockScope lock;
    RemStatLink* link = RemStat_FindLink(address, REMSTAT_EITHER);
    if (link == nullptr) {
        return REMSTAT_NO_LINK;
    }
    auto* pending = static_cast<RemStatPending*>(Os_Calloc(1, sizeof(RemStatPending)));
    if (pending == nullptr) {
        return REMSTAT_NO_MEMORY;
    }
    pending->TransactionId = static_cast<uint16_t>(transactionId);
    pending->Address = address;
    pending->Requester = requester;
    pending->Next = link->Pending;
    link->Pending = pending;
    Os_StartTimer(&pending->Timer, REMSTAT_ANSWER_MS, AnswerTimerExpired, reinterpret_cast<ULONG_PTR>(pending));
    const uint32_t sent = RemStat_SendPdu(link, {REMSTAT_PDU_REQUEST, pending->TransactionId, {}});
    if (sent == 0) {
        return 0;
    }
    failure->Class = REMSTAT_CLASS_FAILED;
    failure->Status = REMSTAT_STATUS_FAILED;
    failure->Requester = requester;
    FreePending(link, pending);
    return sent == L2CAP_ERR_NO_MEMORY ? REMSTAT_NO_MEMORY : REMSTAT_NO_LINK;
}

}  // namespace

// The requester hears of an answer or a failure through the message interface, which may not be
// used under the stack lock: both are delivered after it is released.
uint32_t RemStat_SendRequest(uint32_t transactionId, const BdAddr& address, uint32_t requester) {
    RemStatCompletion failure{};
    const uint32_t result = SendRequestLocked(transactionId, address, requester, &failure);
    if (failure.Class != REMSTAT_CLASS_SUCCESS) {
        Deliver(failure);
    }
    return result;
}

uint32_t RemStat_Run() {
    RemStatCompletion completion{};
    {
        CStackLockScope lock;
        if (!RemStat_TakeCompletion(&completion)) {
            return 0;
        }
    }
    Deliver(completion);
    return 1;
}

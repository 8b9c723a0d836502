#include "drivers/lpt/btpp_channel.h"

#include <cstring>

#include "platform/base/trace.h"

namespace {

const zeq::TraceTag kBtppChannelTag("lpt.channel");

constexpr ULONG kPollDelayMs = 1000;
constexpr ULONG kWriteWaitMs = 30000;
constexpr ULONG kStatusWaitMs = 5000;
constexpr ULONG kIdWaitMs = 30000;
constexpr ULONG kIdPiece = 100;
// The first bytes of two ids that decide whether the printer is the same one.
constexpr ULONG kIdCompared = 20;

#pragma pack(push, 1)
// "Profile Information" request: the control PDU id and one structure of its parameters.
struct ProfileInfoReqFields {
    ULONG pdu;
    CCapiParam* parameters;
};
// Its reply as the stack sends it: Info (the result), the HCRP code, the PDU id, then the data.
struct ProfileInfoReplyFields {
    USHORT result;
    ULONG code;
    ULONG pdu;
    CByteBuffer* data;
};
#pragma pack(pop)

ULONG Le32(const UCHAR* at) {
    return at[0] | at[1] << 8 | at[2] << 16 | static_cast<ULONG>(at[3]) << 24;
}

VOID PutLe32(UCHAR* at, ULONG value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<UCHAR>(value >> (8 * i));
    }
}

}  // namespace

CBtPpChannel::CBtPpChannel(PVOID owner)
    : m_owner(owner),
      m_channelTimer(CBtPpTimer::Create()),
      m_statusEvent(BtPp_EventCreate()),
      m_controlLock(BtPp_SpinLockCreate()),
      m_writeDone(BtPp_EventCreate()),
      m_ringLock(BtPp_SpinLockCreate()) {}

CBtPpChannel::~CBtPpChannel() {
    delete m_channelTimer;
    BtPp_EventFree(m_statusEvent);
    BtPp_EventFree(m_writeDone);
    BtPp_SpinLockFree(m_controlLock);
    BtPp_SpinLockFree(m_ringLock);
}

VOID CBtPpChannel::OpenClose(ULONG request) {
    if (request == kOpen) {
        Open();
    } else if (request == kClose) {
        Close(0);
    }
}

VOID CBtPpChannel::ReportDeviceIdChanged(PUCHAR idCopy) {
    DeviceIdChanged(idCopy, m_owner);
}

// ---- Data

VOID CBtPpChannel::ReturnChain(CPrintBuffer* first) {
    while (first != nullptr) {
        auto* next = static_cast<CPrintBuffer*>(first->CByteBuffer::next);
        first->CByteBuffer::next = nullptr;
        m_free.Push(first);
        first = next;
    }
}

NTSTATUS CBtPpChannel::Write(const VOID* data, ULONG length, PULONG written) {
    BtPp_EventReset(m_writeDone);
    *written = 0;
    if (length == 0) {
        return STATUS_SUCCESS;
    }
    if (State() != kLinkB3Active) {
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    if (DataInUse() == kDataEntries) {
        return STATUS_DEVICE_BUSY;
    }
    const auto* bytes = static_cast<const UCHAR*>(data);
    CPrintBuffer* first = nullptr;
    CPrintBuffer* last = nullptr;
    for (ULONG offset = 0; offset < length; offset += CPrintBuffer::kCapacity) {
        auto* buffer = static_cast<CPrintBuffer*>(m_free.Pop());
        if (buffer == nullptr) {
            buffer = new CPrintBuffer();
            if (buffer != nullptr && !buffer->Usable()) {
                delete buffer;
                buffer = nullptr;
            }
        }
        if (buffer == nullptr) {
            ReturnChain(first);
            return STATUS_DEVICE_BUSY;
        }
        const ULONG chunk =
            length - offset < CPrintBuffer::kCapacity ? length - offset : CPrintBuffer::kCapacity;
        buffer->Fill(bytes + offset, chunk);
        buffer->writeDone = 0;
        buffer->CByteBuffer::next = nullptr;
        if (last != nullptr) {
            last->CByteBuffer::next = buffer;
        } else {
            first = buffer;
        }
        last = buffer;
    }
    last->writeDone = 1;
    const LONG serial = InterlockedIncrement(&m_writeSerial);
    InterlockedExchange(&m_writeDelivered, 0);
    InterlockedExchange(&m_writeFailed, 0);
    for (CPrintBuffer* buffer = first; buffer != nullptr;) {
        auto* next = static_cast<CPrintBuffer*>(buffer->CByteBuffer::next);
        buffer->CByteBuffer::next = nullptr;
        buffer->write = serial;
        m_sendQueue.Put(buffer);
        buffer = next;
    }
    Pump(false);
    if (BtPp_EventWait(m_writeDone, kWriteWaitMs)) {
        if (m_writeFailed != 0) {
            // The link went: only what the printer confirmed counts as written.
            *written = static_cast<ULONG>(m_writeDelivered);
            return STATUS_DEVICE_NOT_CONNECTED;
        }
        *written = length;
    } else {
        // Not confirmed in time: what the stack has not got comes back, so that a retry of the
        // rest does not print it twice; the rest is what the stack took.
        InterlockedExchange(&last->writeDone, 0);
        *written = length - TakeBackQueued();
        ZEQ_TRACE(kBtppChannelTag, "a write of %lu bytes not confirmed in 30 s: %lu bytes handed on",
                  static_cast<unsigned long>(length), static_cast<unsigned long>(*written));
    }
    return STATUS_SUCCESS;
}

ULONG CBtPpChannel::TakeBackQueued() {
    ULONG bytes = 0;
    while (CLinkedBuffer* item = m_sendQueue.Get()) {
        auto* buffer = static_cast<CPrintBuffer*>(item);
        bytes += buffer->Length();
        buffer->writeDone = 0;
        buffer->write = 0;
        m_free.Push(buffer);
    }
    return bytes;
}

VOID CBtPpChannel::Pump(bool flush) {
    if (m_busyCounter.Increment(&m_busy) != 0) {
        return;  // the running pump goes round once more
    }
    for (;;) {
        while (flush || DataInUse() < kDataEntries) {
            CLinkedBuffer* item = m_sendQueue.Get();
            if (item == nullptr) {
                break;
            }
            auto* buffer = static_cast<CPrintBuffer*>(item);
            if (flush) {
                // Never sent: the write it belongs to has failed.
                OnDataConfirmed(buffer, kInfoB3Down);
                continue;
            }
            const LONG sent = SendData(buffer);
            if (sent == kDataTableFull) {
                m_sendQueue.PutFront(buffer);
                break;
            }
            if (sent == kDataNoConnection) {
                m_free.Push(buffer);
            }
        }
        if (m_busyCounter.Decrement(&m_busy) <= 1) {
            return;
        }
    }
}

VOID CBtPpChannel::OnDataConfirmed(CByteBuffer* buffer, ULONG info) {
    auto* print = static_cast<CPrintBuffer*>(buffer);
    if (InterlockedExchange(&print->write, 0) == m_writeSerial) {
        if (info == 0) {
            InterlockedExchangeAdd(&m_writeDelivered, static_cast<LONG>(print->Length()));
        } else {
            InterlockedExchange(&m_writeFailed, 1);
        }
    }
    const bool lastOfWrite = InterlockedExchange(&print->writeDone, 0) != 0;
    m_free.Push(print);
    if (lastOfWrite) {
        BtPp_EventSet(m_writeDone);
    }
    Pump(false);
}

VOID CBtPpChannel::OnDataReceived(CByteBuffer* buffer) {
    BtPpLockHolder hold(m_ringLock);
    for (ULONG i = 0; i < buffer->Length(); ++i) {
        m_ring[m_writeIndex] = buffer->Data()[i];
        m_writeIndex = (m_writeIndex + 1) % kRingSize;
        if (m_writeIndex == m_readIndex) {
            m_readIndex = (m_readIndex + 1) % kRingSize;  // full: the oldest byte goes
        }
    }
}

NTSTATUS CBtPpChannel::Read(PVOID buffer, ULONG size, PULONG count) {
    auto* out = static_cast<UCHAR*>(buffer);
    BtPpLockHolder hold(m_ringLock);
    ULONG copied = 0;
    while (copied < size && m_readIndex != m_writeIndex) {
        out[copied++] = m_ring[m_readIndex];
        m_readIndex = (m_readIndex + 1) % kRingSize;
    }
    *count = copied;
    return STATUS_SUCCESS;
}

// ---- The control channel

VOID CBtPpChannel::ChannelTimer(PVOID context, ULONG) {
    static_cast<CBtPpChannel*>(context)->Get1284Id();
}

VOID CBtPpChannel::OnControlChannelUp() {
    m_controlUp = 1;
    m_currentId.Clear();
    m_channelTimer->Set(kPollDelayMs, &ChannelTimer, this, 0);
}

VOID CBtPpChannel::OnControlChannelDown() {
    m_channelTimer->Cancel();
    Pump(true);
    m_controlUp = 0;
    m_lptStatus = 0;
    m_currentId.Clear();
}

VOID CBtPpChannel::SendControl(ULONG pdu, const UCHAR* parameters, ULONG length) {
    {
        BtPpLockHolder hold(m_controlLock);
        m_pendingPdu = pdu;
    }
    CCapiParam structure(parameters, length, 0);
    ProfileInfoReqFields fields{pdu, &structure};
    CCapiStruct request(&fields, "\x04L");
    SendFacilityReq(kSelectorProfileInformation, &request);
}

VOID CBtPpChannel::RequestIdPiece(ULONG offset) {
    UCHAR parameters[8];
    PutLe32(parameters, offset);
    PutLe32(parameters + 4, kIdPiece);
    SendControl(kPduGet1284Id, parameters, sizeof parameters);
}

VOID CBtPpChannel::Reply(ULONG pdu, ULONG result, const UCHAR* data, ULONG length) {
    switch (pdu) {
        case kPduGetLptStatus:
            OnLptStatusReply(result, length >= 4 ? Le32(data) : 0);
            break;
        case kPduGet1284Id:
            OnDeviceIdReply(result, data, length);
            break;
        case kPduSoftReset:
            OnSoftResetReply(result);
            break;
        case kPduHardReset:
            OnHardResetReply(result);
            break;
        default:
            break;
    }
}

VOID CBtPpChannel::OnProfileInfoConf(CFacilityConf& message) {
    if (message.fields.info == 0) {
        return;
    }
    ULONG pdu = 0;
    {
        BtPpLockHolder hold(m_controlLock);
        pdu = m_pendingPdu;
    }
    Reply(pdu, message.fields.info, nullptr, 0);
}

VOID CBtPpChannel::OnProfileInfoInd(CFacilityInd& message) {
    if (message.fields.selector != kSelectorProfileInformation) {
        return;
    }
    CHeapByteBuffer data(256);
    ProfileInfoReplyFields fields{0, 0, 0, &data};
    CCapiStruct reply(&fields, "\nJ");
    if (reply.Assign(&message.raw) != kCapiOk) {
        return;
    }
    Reply(fields.pdu, fields.result, data.Data(), data.Length());
}

VOID CBtPpChannel::OnLptStatusReply(ULONG result, ULONG status) {
    {
        BtPpLockHolder hold(m_controlLock);
        m_pendingPdu = 0;
    }
    if (result == 0) {
        m_lptStatus = status & 0xFF;
    }
    BtPp_EventSet(m_statusEvent);
    m_channelTimer->Set(kPollDelayMs, &ChannelTimer, this, 0);
}

VOID CBtPpChannel::OnDeviceIdReply(ULONG result, const UCHAR* data, ULONG length) {
    // A piece that adds nothing while the length field asks for more ends the read too.
    const bool stalled = result == 0 && length == 0 && !m_incomingId.IsComplete();
    if (result != 0 || stalled) {
        if (m_currentId.LengthPrefix() != 0) {
            m_currentId.Clear();
            ReportDeviceIdChanged(nullptr);
        }
    } else if (m_incomingId.Append(data, length) != 0) {
        if (!m_incomingId.IsComplete()) {
            RequestIdPiece(m_incomingId.Length());
            return;
        }
        UCHAR previous[kIdCompared] = {};
        const bool hadId = m_currentId.IsComplete();
        const ULONG previousLength = hadId ? m_currentId.Length() : 0;
        if (hadId) {
            memcpy(previous, m_currentId.GetData(false),
                   previousLength < kIdCompared ? previousLength : kIdCompared);
        }
        m_currentId.Swap(m_incomingId);
        BtPp_EventSet(m_statusEvent);
        const UCHAR* now = m_currentId.GetData(false);
        const ULONG nowLength = m_currentId.Length();
        // The first 20 bytes decide (all of both when one is shorter).
        const bool comparable = (previousLength >= kIdCompared && nowLength >= kIdCompared) ||
                                previousLength == nowLength;
        const ULONG compared = nowLength < kIdCompared ? nowLength : kIdCompared;
        const bool same = hadId && comparable && memcmp(previous, now, compared) == 0;
        if (!same) {
            ReportDeviceIdChanged(m_currentId.GetData(true));
        }
    }
    m_incomingId.Clear();
    SendControl(kPduGetLptStatus, nullptr, 0);
}

ULONG CBtPpChannel::GetLptStatus() {
    if (m_controlUp == 0) {
        m_lptStatus = 0;
        return 0;
    }
    BtPp_EventReset(m_statusEvent);
    BtPp_EventWait(m_statusEvent, kStatusWaitMs);
    if (DataInUse() != 0) {
        m_lptStatus &= ~0x80u;
    }
    return m_lptStatus;
}

PUCHAR CBtPpChannel::GetDeviceId(bool copy) {
    if (m_controlUp != 0) {
        BtPp_EventReset(m_statusEvent);
        BtPp_EventWait(m_statusEvent, kIdWaitMs);
    }
    return m_currentId.GetData(copy);
}

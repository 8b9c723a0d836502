#include "drivers/stack/hci/hci_events.h"

#include <algorithm>
#include <cstring>

#include "drivers/stack/hci/hci_sync.h"
#include "drivers/stack/hm/hm_base.h"
#include "os/StackInterface.h"
#include "platform/base/byteorder.h"
#include "platform/base/trace.h"

namespace {

zeq::TraceTag kTag("hci.event");

// Address, page-scan repetition, period and scan modes, class of device, clock offset.
constexpr uint32_t kInquiryResponseBytes = 6 + 1 + 1 + 1 + 3 + 2;

HciEventTargets g_targets;

// The row of a table whose field holds the key; null when none does.
template <typename Row, size_t N, typename Field>
const Row* FindRow(const Row (&table)[N], Field Row::*field, Field key) {
    for (const Row& row : table) {
        if (row.*field == key) {
            return &row;
        }
    }
    return nullptr;
}

// Reads little-endian fields behind a bound; a read past the end gives 0 and marks the reader.
class Reader {
public:
    Reader(const uint8_t* data, uint32_t length) : m_data(data), m_left(length) {}

    uint32_t U8() { return Take(1) ? m_at[0] : 0; }
    uint32_t U16() { return Take(2) ? zeq::ReadLe16(m_at) : 0; }
    uint32_t U24() { return Take(3) ? zeq::ReadLe16(m_at) | uint32_t{m_at[2]} << 16 : 0; }
    uint32_t U32() { return Take(4) ? zeq::ReadLe32(m_at) : 0; }
    BdAddr Address() {
        BdAddr a{};
        if (Take(sizeof(a))) {
            std::memcpy(a.b, m_at, sizeof(a));
        }
        return a;
    }
    // n bytes in place, or null when fewer remain.
    const uint8_t* Bytes(uint32_t n) { return Take(n) ? m_at : nullptr; }
    const uint8_t* Rest() const { return m_data; }
    uint32_t Left() const { return m_left; }

private:
    bool Take(uint32_t n) {
        if (n > m_left) {
            m_left = 0;
            return false;
        }
        m_at = m_data;
        m_data += n;
        m_left -= n;
        return true;
    }

    const uint8_t* m_data;
    const uint8_t* m_at = nullptr;
    uint32_t m_left;
};

// Posts an HM event of `code` with the values in words 2 (the HCI status) to 11; the result
// class follows from the status. False when no record was free or HM_EVENT was full: the event
// is dropped.
bool PostHm(uint32_t code, const uint32_t (&words)[12]) {
    HmRecord* record = Hm_AllocEventRecord();
    if (record == nullptr) {
        ZEQ_TRACE(kTag, "HM_POOL empty: HM event %u dropped", code);
        return false;
    }
    std::memcpy(record->w, words, sizeof(words));
    record->w[HM_W_CODE] = code;
    record->w[HM_W_CLASS] = words[HM_W_STATUS] != 0 ? HM_CLASS_HCI_ERROR : HM_CLASS_SUCCESS;
    if (Hm_PostEvent(record) != 0) {
        ZEQ_TRACE(kTag, "HM_EVENT full: HM event %u dropped", code);
        Hm_FreeRecord(record);
        return false;
    }
    return true;
}

void PutAddress(uint32_t* words, const BdAddr& address) {
    words[0] = zeq::ReadLe32(address.b);
    words[1] = zeq::ReadLe16(address.b + 4);
}

// An event's wire fields in order, each with the word it goes to: a type letter, then the word
// as a hex digit. Types: s the status (a byte), b u8, h u16, t u24, w u32 (one word each),
// A an address (two words), F 8 bytes (two words), K 16 bytes (four words).
void Unpack(Reader& r, const char* layout, uint32_t (&words)[12]) {
    for (const char* f = layout; f[0] != 0 && f[1] != 0; f += 2) {
        uint32_t* at = &words[f[1] <= '9' ? f[1] - '0' : f[1] - 'A' + 10];
        switch (f[0]) {
            case 's':
            case 'b': *at = r.U8(); break;
            case 'h': *at = r.U16(); break;
            case 't': *at = r.U24(); break;
            case 'w': *at = r.U32(); break;
            case 'A': PutAddress(at, r.Address()); break;
            default:  // F, K: little-endian words
                for (uint32_t i = 0; i < (f[0] == 'F' ? 2u : 4u); ++i) {
                    at[i] = r.U32();
                }
                break;
        }
    }
}

void PostLower(const HciLowerEvent& event) {
    if (g_targets.L2capLower != nullptr) {
        g_targets.L2capLower(event);
    }
}

// ---- Events that need more than their layout

void InquiryComplete(Reader& r) {
    // Marker 1 (the inquiry ended), no address, the default page-scan repetition mode + 1.
    uint32_t words[12] = {0, 0, r.U8(), 1, 0, 0, 0, 0, Hm_Settings()->PageScanRepetitionMode + 1};
    PostHm(HM_EV_INQUIRY, words);
}

// Inquiry Result: the responses one after another, each address, page-scan repetition mode,
// page-scan period mode, page-scan mode, class of device and clock offset, as controllers send
// them. The whole responses that lie inside the event are posted.
void InquiryResult(Reader& r) {
    const uint32_t count = r.U8();
    uint32_t posted = 0;
    for (; posted < count && r.Left() >= kInquiryResponseBytes; ++posted) {
        uint32_t words[12] = {};
        PutAddress(&words[4], r.Address());
        words[8] = r.U8() + 1u;  // page-scan repetition mode + 1
        r.U8();                  // page-scan period mode
        r.U8();                  // page-scan mode
        words[6] = r.U24();      // class of device
        words[7] = r.U16();      // clock offset
        PostHm(HM_EV_INQUIRY, words);
    }
    if (posted < count) {
        ZEQ_TRACE(kTag, "Inquiry Result: %u of %u responses", posted, count);
    }
}

// The name field is 248 bytes; its text ends at the first 0 or at the field's end. The record
// carries a length-prefixed copy whose length counts the terminating 0, or none when no memory
// was free.
void RemoteNameComplete(Reader& r) {
    constexpr uint32_t kNameField = 248;
    uint32_t words[12] = {};
    words[HM_W_STATUS] = r.U8();
    PutAddress(&words[3], r.Address());
    const uint32_t field = std::min(r.Left(), kNameField);
    const uint8_t* text = r.Bytes(field);
    const auto length = static_cast<uint32_t>(std::find(text, text + field, 0) - text);
    auto* copy = static_cast<uint8_t*>(Os_Calloc(1, length + 2));
    if (copy != nullptr) {
        copy[0] = static_cast<uint8_t>(length + 1);
        if (length != 0) {
            std::memcpy(copy + 1, text, length);
        }
    }
    words[5] = Hm_PointerWord(copy);
    if (!PostHm(HM_EV_REMOTE_NAME, words)) {
        Hm_FreeOwned(words[5]);
    }
}

// (handle, completed packets) pairs, one after another. The pairs that lie inside the event are
// processed, at most 64: dropping them would lose the credits for good.
void CompletedPackets(Reader& r) {
    const uint32_t count = r.U8();
    uint16_t handles[HCI_MAX_COMPLETED_HANDLES];
    uint16_t packets[HCI_MAX_COMPLETED_HANDLES];
    uint32_t valid = 0;
    for (; valid < std::min(count, HCI_MAX_COMPLETED_HANDLES) && r.Left() >= 4; ++valid) {
        handles[valid] = static_cast<uint16_t>(r.U16());
        packets[valid] = static_cast<uint16_t>(r.U16());
    }
    if (valid < count) {
        ZEQ_TRACE(kTag, "Number Of Completed Packets: %u of %u entries", valid, count);
    }
    HciLowerEvent event{};
    event.Code = L2CAP_EV_COMPLETED_PACKETS;
    event.Args[0] = valid;
    event.Handles = handles;
    event.Packets = packets;
    PostLower(event);
}

void CommandComplete(Reader& r) {
    Hci_EvCommandComplete(r.Rest(), r.Left());
}

void CommandStatus(Reader& r) {
    Hci_EvCommandStatus(r.Rest(), r.Left());
}

void Vendor(Reader& r) {
    Hci_EvVendor(r.Rest(), r.Left());
}

// ---- The event table

enum class Target : uint8_t { Hm, L2cap, Own };

struct EventRow {
    uint8_t Code;
    uint8_t Fixed;  // bytes of the fixed parameters; an event of a status-first layout may carry
                    // its status alone
    Target To;
    uint32_t Event;      // the HM event or L2CAP lower event
    const char* Layout;  // Hm, L2cap: the wire fields and their words
    void (*Handler)(Reader&);
};

// Events without a row (Master Link Key Complete, Return Link Keys, Loopback Command, Read Clock
// Offset Complete, the page-scan mode changes and unknown codes) are ignored.
constexpr EventRow kEvents[] = {
    {0x01, 1, Target::Own, 0, "s2", InquiryComplete},
    {0x02, 1, Target::Own, 0, "", InquiryResult},
    {0x03, 11, Target::Hm, HM_EV_CONNECTION_COMPLETE, "s2h5A3b6b7", nullptr},
    {0x04, 10, Target::Hm, HM_EV_CONNECTION_REQUEST, "A3t5b6", nullptr},
    {0x05, 4, Target::Hm, HM_EV_DISCONNECTION_COMPLETE, "s2h3b4", nullptr},
    {0x06, 3, Target::Hm, HM_EV_AUTHENTICATION_COMPLETE, "s2h3", nullptr},
    {0x07, 7, Target::Own, 0, "s2", RemoteNameComplete},
    {0x08, 4, Target::Hm, HM_EV_ENCRYPTION_CHANGE, "s2h3b4", nullptr},
    {0x09, 3, Target::Hm, HM_EV_LINK_KEY_CHANGED, "s2h3", nullptr},
    {0x0B, 11, Target::Hm, HM_EV_REMOTE_FEATURES, "s2h3F4", nullptr},
    {0x0C, 8, Target::Hm, HM_EV_REMOTE_VERSION, "s2h3b4h5h6", nullptr},
    {0x0D, 21, Target::L2cap, L2CAP_EV_QOS_SETUP_COMPLETE, "s0h1b2b3w4w5w6w7", nullptr},
    {0x0E, 0, Target::Own, 0, "", CommandComplete},
    {0x0F, 0, Target::Own, 0, "", CommandStatus},
    {0x10, 1, Target::L2cap, L2CAP_EV_HARDWARE_ERROR, "b0", nullptr},
    {0x11, 2, Target::L2cap, L2CAP_EV_FLUSH_OCCURRED, "h0", nullptr},
    {0x12, 8, Target::Hm, HM_EV_ROLE_CHANGE, "s2A3b5", nullptr},
    {0x13, 1, Target::Own, 0, "", CompletedPackets},
    {0x14, 6, Target::Hm, HM_EV_MODE_CHANGE, "s2h3b4h5", nullptr},
    {0x16, 6, Target::Hm, HM_EV_PIN_REQUEST, "A3", nullptr},
    {0x17, 6, Target::Hm, HM_EV_LINK_KEY_REQUEST, "A3", nullptr},
    {0x18, 23, Target::Hm, HM_EV_LINK_KEY_NOTIFICATION, "A3K5b9", nullptr},
    {0x1A, 1, Target::L2cap, L2CAP_EV_DATA_BUFFER_OVERFLOW, "b0", nullptr},
    {0x1B, 3, Target::L2cap, L2CAP_EV_MAX_SLOTS_CHANGE, "h0b1", nullptr},
    {0x1D, 5, Target::Hm, HM_EV_PACKET_TYPE_CHANGED, "s2h3h4", nullptr},
    {0x1E, 2, Target::L2cap, L2CAP_EV_QOS_VIOLATION, "h0", nullptr},
    {0xFF, 2, Target::Own, 0, "", Vendor},
};


void Deliver(const EventRow& row, Reader& r) {
    uint32_t words[12] = {};
    switch (row.To) {
        case Target::Hm:
            Unpack(r, row.Layout, words);
            PostHm(row.Event, words);
            break;
        case Target::L2cap: {
            Unpack(r, row.Layout, words);
            HciLowerEvent event{};
            event.Code = row.Event;
            std::copy(words, words + 8, event.Args);
            PostLower(event);
            break;
        }
        case Target::Own:
            row.Handler(r);
            break;
    }
}

// ---- Vendor events

void VendorStatistics(Reader& r) {
    constexpr uint32_t kStatisticsType = 18;
    uint32_t words[12] = {};
    words[HM_W_STATUS] = r.U8();  // the report's code
    const uint32_t type = r.U8();
    const uint32_t present = std::min({r.U8(), 64u, r.Left() / 4});
    if (type != kStatisticsType) {
        return;
    }
    for (uint32_t i = 0; i < std::min(present, 8u); ++i) {
        words[HM_W_VALUES + i] = r.U32();
    }
    PostHm(HM_EV_VENDOR_STATISTICS, words);
}

// A length byte and that many bytes, at most `limit`; false when they are not all there.
bool LengthAndBytes(Reader& r, uint32_t limit, const uint8_t** bytes, uint32_t* length) {
    if (r.Left() == 0) {
        return false;
    }
    *length = r.U8();
    *bytes = *length <= limit ? r.Bytes(*length) : nullptr;
    return *bytes != nullptr;
}

void VendorDispatch(uint32_t subCode, Reader& r) {
    constexpr uint32_t kTextLimit = 248;
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
    switch (subCode) {
        case 0x0000:
            if (g_targets.LoaderStatus != nullptr && r.Left() != 0) {
                const auto status = static_cast<uint8_t>(r.U8());
                const auto second = static_cast<uint8_t>(r.U8());
                g_targets.LoaderStatus(status, second, static_cast<uint8_t>(r.U8()));
            }
            break;
        case 0x0001: {
            const auto status = static_cast<uint8_t>(r.U8());
            const uint32_t address = r.U32();
            if (LengthAndBytes(r, kTextLimit, &bytes, &length) && g_targets.MemoryData != nullptr) {
                g_targets.MemoryData(status, address, bytes, length);
            }
            break;
        }
        case 0x0002:
            if (LengthAndBytes(r, kTextLimit, &bytes, &length) && g_targets.VersionText != nullptr) {
                g_targets.VersionText(bytes, length);
            }
            break;
        case 0x0003:
            if (LengthAndBytes(r, 0xFF, &bytes, &length) && g_targets.SecondVersionText != nullptr) {
                g_targets.SecondVersionText(bytes, length);
            }
            break;
        case 0x000E:
            if (r.Left() >= 9 && g_targets.ParameterArea != nullptr) {
                const uint32_t base = r.U32();
                const uint32_t size = r.U32();
                g_targets.ParameterArea(base, size, static_cast<uint8_t>(r.U8()));
            }
            break;
        case 0x1200:
            VendorStatistics(r);
            break;
        default:
            break;  // 0x0B00-0x0B03, 0x0C00-0x0C03 and unknown sub-codes carry nothing for us
    }
}

// ---- Command Complete return values

// Field codes of a return-value layout, each widened to a 32-bit word unless it is copied as
// bytes:
//   b u8, h u16, t u24, w u32            one word each
//   A 6 bytes, F 8 bytes, K 16 bytes     copied as bytes
//   L a length n (one word), n bytes     N a text (Read Local Name's rule)
//   I a count n (one word), n LAPs of 24 bits (a word each)
struct ReturnRow {
    uint16_t Opcode;
    const char* Layout;
};

constexpr ReturnRow kReturns[] = {
    {0x0402, ""},  {0x0403, ""},  {0x0404, ""},  {0x0408, "A"}, {0x040B, "A"}, {0x040C, "A"},
    {0x040D, "A"}, {0x040E, "A"}, {0x0809, "hb"}, {0x080C, "hh"}, {0x080D, "h"}, {0x0C01, ""},
    {0x0C03, ""},  {0x0C05, ""},  {0x0C08, "h"}, {0x0C09, "b"}, {0x0C0A, ""},  {0x0C0B, ""},
    {0x0C0D, "hh"}, {0x0C11, "b"}, {0x0C12, "h"}, {0x0C13, ""},  {0x0C14, "N"}, {0x0C15, "h"},
    {0x0C16, ""},  {0x0C17, "h"}, {0x0C18, ""},  {0x0C19, "b"}, {0x0C1A, ""},  {0x0C1B, "hh"},
    {0x0C1C, ""},  {0x0C1D, "hh"}, {0x0C1E, ""}, {0x0C1F, "b"}, {0x0C20, ""},  {0x0C21, "b"},
    {0x0C22, ""},  {0x0C23, "t"}, {0x0C24, ""},  {0x0C25, "h"}, {0x0C26, ""},  {0x0C27, "hh"},
    {0x0C28, "h"}, {0x0C29, "b"}, {0x0C2A, ""},  {0x0C2B, "b"}, {0x0C2C, ""},  {0x0C2D, "hb"},
    {0x0C2E, "b"}, {0x0C2F, ""},  {0x0C31, ""},  {0x0C33, ""},  {0x0C36, "hh"}, {0x0C37, "h"},
    {0x0C38, "b"}, {0x0C39, "I"}, {0x0C3A, ""},  {0x0C3B, "b"}, {0x0C3C, ""},  {0x0C3D, "b"},
    {0x0C3E, ""},  {0x1001, "bhbhh"}, {0x1003, "F"}, {0x1005, "hbhh"}, {0x1007, "b"},
    {0x1009, "A"}, {0x1401, "hh"}, {0x1402, "h"}, {0x1403, "hb"}, {0x1405, "hb"}, {0x1801, "b"},
    {0x1802, ""},  {0x1803, ""},  {0xFC01, "L"}, {0xFC02, ""},  {0xFC03, "hhL"}, {0xFC04, ""},
    {0xFC05, "N"}, {0xFC06, ""},  {0xFC07, "L"}, {0xFC08, ""},  {0xFC09, "K"}, {0xFC0A, ""},
    {0xFC0B, "K"}, {0xFC0D, "wwwwwwww"}, {0xFC0E, ""}, {0xFC10, ""}, {0xFC11, ""}, {0xFC12, ""},
    {0xFC13, "b"}, {0xFC14, ""},  {0xFCC0, ""},  {0xFCF0, "b"}, {0xFFFF, "hb"},
};

// Writes into the sender's result buffer, never past HCI_RESULT_BUFFER_SIZE.
class ResultWriter {
public:
    explicit ResultWriter(void* buffer) : m_out(static_cast<uint8_t*>(buffer)) {}
    void Word(uint32_t v) {
        uint8_t bytes[4];
        zeq::WriteLe32(bytes, v);
        Put(bytes, 4);
    }
    void Put(const uint8_t* bytes, uint32_t n) {
        const uint32_t room = static_cast<uint32_t>(HCI_RESULT_BUFFER_SIZE) - m_used;
        const uint32_t take = std::min(n, room);
        if (take != 0) {
            std::memcpy(m_out + m_used, bytes, take);
            m_used += take;
        }
    }

private:
    uint8_t* m_out;
    uint32_t m_used = 0;
};

// Read Local Name: with the whole 248-byte field, all of it and a 0; otherwise the bytes up to
// and including the first 0 (a 0 added when the answer has none).
void CopyText(Reader& r, ResultWriter& out) {
    constexpr uint32_t kNameField = 248;
    const uint32_t left = r.Left();
    const uint8_t* text = r.Bytes(left);
    if (left == kNameField) {
        out.Put(text, kNameField);
    } else {
        const auto n = static_cast<uint32_t>(std::find(text, text + left, 0) - text);
        out.Put(text, n);
    }
    const uint8_t zero = 0;
    out.Put(&zero, 1);
}

// Returns false when the event ended before the field.
bool CopyField(char field, Reader& r, ResultWriter& out) {
    if (r.Left() == 0) {
        return false;
    }
    switch (field) {
        case 'b': out.Word(r.U8()); return true;
        case 'h': out.Word(r.U16()); return true;
        case 't': out.Word(r.U24()); return true;
        case 'w': out.Word(r.U32()); return true;
        case 'N': CopyText(r, out); return true;
        default: break;
    }
    const uint32_t fixed = field == 'A' ? 6 : field == 'F' ? 8 : field == 'K' ? 16 : 0;
    if (fixed != 0) {
        const uint8_t* bytes = r.Bytes(fixed);
        if (bytes != nullptr) {
            out.Put(bytes, fixed);
        }
        return bytes != nullptr;
    }
    const uint32_t count = r.U8();
    out.Word(count);
    if (field == 'L') {
        const uint32_t n = std::min(count, r.Left());
        out.Put(r.Bytes(n), n);
        return true;
    }
    for (uint32_t i = 0; i < count && r.Left() >= 3; ++i) {  // 'I'
        out.Word(r.U24());
    }
    return true;
}

void CopyReturnValues(const char* layout, Reader& r, void* buffer) {
    ResultWriter out(buffer);
    for (const char* f = layout; *f != 0 && CopyField(*f, r, out); ++f) {
    }
}

}  // namespace

void Hci_SetEventTargets(const HciEventTargets& targets) {
    g_targets = targets;
}

void Hci_EventDispatch(const uint8_t* event, uint32_t length) {
    if (event == nullptr || length < 2) {
        return;
    }
    const uint32_t parameters = event[1];
    if (parameters > length - 2) {
        ZEQ_TRACE(kTag, "event 0x%02x claims %u parameter bytes, %u came", event[0], parameters,
                  length - 2);
        return;
    }
    const EventRow* row = FindRow(kEvents, &EventRow::Code, event[0]);
    if (row == nullptr) {
        return;
    }
    const bool statusAlone = parameters == 1 && row->Layout[0] == 's';
    if (parameters < row->Fixed && !statusAlone) {
        ZEQ_TRACE(kTag, "event 0x%02x too short: %u bytes", event[0], parameters);
        return;
    }
    Reader r(event + 2, parameters);
    Deliver(*row, r);
}

void Hci_EvCommandComplete(const uint8_t* parameters, uint32_t length) {
    if (length < 1) {
        return;
    }
    Hci_CommandComplete(parameters + 1, length - 1);  // behind the number of packets
}

void Hci_CommandComplete(const uint8_t* data, uint32_t length) {
    if (length < 2) {
        return;
    }
    const uint16_t opcode = zeq::ReadLe16(data);
    const ReturnRow* row = FindRow(kReturns, &ReturnRow::Opcode, opcode);
    PVOID buffer = nullptr;
    ULONG* status = nullptr;
    // The sender's storage is written under the stack lock, which its wait takes to give up.
    Bt_Lock();
    // An answer without its status matches nothing.
    if (row != nullptr && length > 2 && Hci_MatchPendingCommand(&buffer, &status, opcode)) {
        Reader r(data + 2, length - 2);
        if (status != nullptr) {
            *status = r.U8();
        }
        if (buffer != nullptr) {
            CopyReturnValues(row->Layout, r, buffer);
        }
    }
    Bt_Unlock();
    Hci_SignalCommandComplete();
}

void Hci_EvCommandStatus(const uint8_t* parameters, uint32_t length) {
    if (length < 4) {
        return;
    }
    const uint16_t opcode = zeq::ReadLe16(parameters + 2);
    if (opcode == kHciOpNop || opcode == kHciOpHostNumberOfCompletedPackets) {
        return;
    }
    ULONG* status = nullptr;
    Bt_Lock();
    const ULONG matched = Hci_MatchPendingCommand(nullptr, &status, opcode);
    if (matched && status != nullptr) {
        *status = parameters[0];
    }
    Bt_Unlock();
    if (matched) {
        Hci_SignalCommandComplete();
    }
}

void Hci_EvVendor(const uint8_t* parameters, uint32_t length) {
    if (length < 2) {
        return;
    }
    Reader r(parameters + 2, length - 2);
    VendorDispatch(zeq::ReadBe16(parameters), r);
}

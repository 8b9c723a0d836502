// The headset's AT lines: the line collector and parser of each connection, the lines waiting for
// the headset on the connection's own "HS_DATAQ" (descriptors from the shared "HS_DPOOL"), the
// gain settings the applications send, and RFCOMM's data source that takes the lines.
#include <cstring>

#include "drivers/stack/layer_entries.h"
#include "drivers/stack/msg/plci.h"
#include "drivers/stack/profiles/headset_internal.h"
#include "drivers/stack/rfcomm/rfcomm.h"
#include "os/StackLock.h"
#include "platform/base/handle_table.h"
#include "platform/base/trace.h"

namespace {

const zeq::TraceTag kHeadsetAtTag("headset");

constexpr ULONG kHeadsetAtNoWait = 0;
constexpr ULONG kLinePoolBytes = 320;  // "HS_DPOOL": 20 descriptors of 8 bytes
constexpr ULONG kLinesPerHeadset = 10;  // one headset's share: another still gets its answers

constexpr char kOk[] = "\r\nOK\r\n";
constexpr char kError[] = "\r\nERROR\r\n";
// The command texts start at the plus sign because Parse searches for it and ignores what stands
// before, such as "AT". They are upper case because Hs_Collect folds every letter before a line is
// compared.
constexpr char kButton[] = "+CKPD=200";  // the headset's button (HSP's AT+CKPD=200)
constexpr char kMicGain[] = "+VGM=";
constexpr char kSpeakerGain[] = "+VGS=";
// Stands in a report for a gain the headset did not mention; a button press passes it for both
// gains.
constexpr int32_t kUnchanged = -1;

OsPartitionPool g_linePool;
PVOID g_linePoolMemory;

// N counts the terminating zero, so kButton, an array of 10, gives 9.
template <size_t N>
constexpr uint32_t TextLength(const char (&)[N]) {
    return N - 1;
}

// The length test comes first so that the comparison never reads past a text shorter than the
// prefix.
bool StartsWith(const char* text, uint32_t length, const char* prefix, uint32_t prefixLength) {
    return length >= prefixLength && std::memcmp(text, prefix, prefixLength) == 0;
}

// Text holds a handle, not a pointer, so it is resolved before the handle is released. The line's
// own handle must be released by the caller.
void FreeLine(HsLine* line) {
    Os_Free(zeq::ResolveHandle(line->Text));
    zeq::ReleaseHandle(line->Text);
    Os_DeallocatePartition(line);
}

// The queue carries 32-bit words, hence a handle for each line. Its handle ends here and the
// caller owns the line, to be given back with FreeLine; null when nothing waits.
HsLine* TakeLine(HsConnection* connection) {
    uint32_t word = 0;
    ULONG size = 0;
    if (Os_ReceiveFromQueue(&connection->Lines, &word, 1, &size, kHeadsetAtNoWait) != kOsOk) {
        return nullptr;
    }
    auto* line = static_cast<HsLine*>(zeq::ResolveHandle(word));
    zeq::ReleaseHandle(word);
    return line;
}

// Answers one line (zero-terminated, upper case, without its carriage return).
void Parse(HsConnection* connection, const char* line, uint32_t length) {
    // A line without a plus sign, an empty one included, keeps the preset answer ERROR.
    const char* plus = static_cast<const char*>(std::memchr(line, '+', length));
    const char* answer = kError;
    if (plus != nullptr) {
        const uint32_t rest = length - static_cast<uint32_t>(plus - line);
        // The button must match to the end of the line, while the gain commands match by prefix
        // because their number follows.
        if (rest == TextLength(kButton) && std::memcmp(plus, kButton, rest) == 0) {
            // While the guard is set, a press is still answered with OK but not reported.
            if (connection->ButtonGuard == 0) {
                Hs_QueueReport(connection, kUnchanged, kUnchanged, 1);
            }
            answer = kOk;
        } else if (StartsWith(plus, rest, kMicGain, TextLength(kMicGain))) {
            Hs_QueueReport(connection, kUnchanged, Os_AtoI(plus + TextLength(kMicGain)), 0);
            answer = kOk;
        } else if (StartsWith(plus, rest, kSpeakerGain, TextLength(kSpeakerGain))) {
            Hs_QueueReport(connection, Os_AtoI(plus + TextLength(kSpeakerGain)), kUnchanged, 0);
            answer = kOk;
        }
    }
    // Answers go to the front, ahead of gain settings already waiting.
    Hs_QueueLine(connection, answer, static_cast<uint32_t>(std::strlen(answer)), true);
}

// "\r\n+VGS=<gain>\r\n" or with "+VGM=".
uint32_t FormatGain(char* text, const char* command, uint32_t gain) {
    uint32_t length = 0;
    auto put = [&](const char* part) {
        for (; *part != '\0'; ++part) {
            text[length++] = *part;
        }
    };
    put("\r\n");
    put(command);
    // Two digits at most: 12 gives '1' then '2', 7 gives '7' alone. SetGain has already limited
    // the value to 15, so the longest text is 11 bytes, and it carries no terminator.
    if (gain >= 10) {
        text[length++] = static_cast<char>('0' + gain / 10);
    }
    text[length++] = static_cast<char>('0' + gain % 10);
    put("\r\n");
    return length;
}

// The range is checked before the connection is looked up, so a gain of 16 is refused even with no
// headset. The caller supplies noRecord because the two gains answer a missing connection
// differently.
uint32_t SetGain(const PlciRecord* plci, uint32_t gain, const char* command, uint32_t noRecord) {
    CStackLockScope lock;
    if (gain > HS_GAIN_MAX) {
        return HS_GAIN_REFUSED;
    }
    HsConnection* connection = Hs_FindConnection(static_cast<const RfcMux*>(plci->Channel), plci->ChannelNumber);
    if (connection == nullptr) {
        return noRecord;
    }
    char text[16];
    return Hs_QueueLine(connection, text, FormatGain(text, command, gain), false);
}

}  // namespace

bool Hs_CreateLinePool() {
    g_linePoolMemory = Os_Alloc(kLinePoolBytes);
    return g_linePoolMemory != nullptr && Os_CreatePartitionPool(&g_linePool, "HS_DPOOL", g_linePoolMemory,
                                                                 kLinePoolBytes, sizeof(HsLine), kOsWaitFifo) == kOsOk;
}

void Hs_DeleteLinePool() {
    // The check lets this run after a failed creation too, when only the memory may exist. The
    // pool goes before the memory it lies in.
    if (g_linePool.magic == kOsTagPartition) {
        Os_DeletePartitionPool(&g_linePool);
    }
    Os_Free(g_linePoolMemory);
    g_linePoolMemory = nullptr;
}

bool Hs_CreateLines(HsConnection* connection) {
    return Os_CreateQueue(&connection->Lines, "HS_DATAQ", connection->LineRing, HS_QUEUE_WORDS, kOsFixedSize, 1,
                          kOsWaitFifo) == kOsOk;
}

// The queue holds only handles, so each waiting line is freed first; deleting the queue alone
// would leak texts and descriptors.
void Hs_DeleteLines(HsConnection* connection) {
    while (HsLine* line = TakeLine(connection)) {
        FreeLine(line);
    }
    Os_DeleteQueue(&connection->Lines);
}

// Line, LineLength and Overlong persist between calls, so "AT+VG" followed by "M=9" and a carriage
// return is parsed as one line. Line feeds are stored like other characters.
void Hs_Collect(HsConnection* connection, const uint8_t* data, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) {
        char c = static_cast<char>(data[i]);
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
        if (c == '\r') {
            connection->Line[connection->LineLength] = '\0';
            // Exactly HS_LINE_MAX characters still parse; one more sets Overlong, and the line is
            // answered with ERROR instead of being parsed cut short.
            if (connection->Overlong != 0) {
                Hs_QueueLine(connection, kError, TextLength(kError), true);
            } else {
                Parse(connection, connection->Line, connection->LineLength);
            }
            connection->LineLength = 0;
            connection->Overlong = 0;
        } else if (connection->LineLength == HS_LINE_MAX) {
            connection->Overlong = 1;  // the rest of the line goes up to its carriage return
        } else {
            connection->Line[connection->LineLength++] = c;
        }
    }
}

// The text is copied, so callers may pass a stack buffer as SetGain does. On failure everything
// taken so far is given back and the line is dropped.
uint32_t Hs_QueueLine(HsConnection* connection, const char* text, uint32_t length, bool front) {
    if (connection->Lines.count >= kLinesPerHeadset) {
        ZEQ_TRACE(kHeadsetAtTag, "a line for the headset dropped: %u lines wait for it", kLinesPerHeadset);
        return HS_GAIN_NO_MEMORY;
    }
    PVOID block = nullptr;
    auto* copy = static_cast<char*>(Os_Alloc(length));
    if (copy == nullptr || Os_AllocatePartition(&g_linePool, &block, kHeadsetAtNoWait) != kOsOk) {
        // When the copy failed, no descriptor was requested, so the copy is all there is to free.
        Os_Free(copy);
        ZEQ_TRACE(kHeadsetAtTag, "a line for the headset dropped: no memory");
        return HS_GAIN_NO_MEMORY;
    }
    std::memcpy(copy, text, length);
    auto* line = static_cast<HsLine*>(block);
    *line = {zeq::RegisterAddress(copy), length};
    // FreeLine cannot be used here: without a handle it could not find the copy.
    if (line->Text == 0) {
        Os_Free(copy);
        Os_DeallocatePartition(line);
        return HS_GAIN_NO_MEMORY;
    }
    const uint32_t word = zeq::RegisterAddress(line);
    const int sent = word == 0 ? kOsNoMemory
                     : front   ? Os_SendToFrontOfQueue(&connection->Lines, &word, 1, kHeadsetAtNoWait)
                               : Os_SendToQueue(&connection->Lines, &word, 1, kHeadsetAtNoWait);
    if (sent != kOsOk) {
        ZEQ_TRACE(kHeadsetAtTag, "a line for the headset dropped: its queue is full");
        zeq::ReleaseHandle(word);
        FreeLine(line);
        return HS_GAIN_NO_MEMORY;
    }
    // Comes last, so that the line is already queued when RFCOMM asks Hs_DataSource for data.
    Rfc_KickDlc(connection->Mux, connection->Word);
    return HS_GAIN_OK;
}

// Hands over one line per call, 0 meaning nothing to send. In the Accepted state lines stay queued
// for later.
uint32_t Hs_DataSource(RfcMux* mux, uint32_t word, uint8_t* buffer) {
    CStackLockScope lock;
    HsConnection* connection = Hs_FindConnection(mux, word);
    if (connection == nullptr || connection->State == HsState::Accepted) {
        return 0;
    }
    HsLine* line = TakeLine(connection);
    if (line == nullptr) {
        return 0;
    }
    // Saved first, because FreeLine returns the descriptor to the pool.
    const uint32_t length = line->Length;
    std::memcpy(buffer, zeq::ResolveHandle(line->Text), length);
    FreeLine(line);
    return length;
}

uint32_t Hs_SetSpeakerGain(PlciRecord* plci, uint32_t gain) {
    return SetGain(plci, gain, kSpeakerGain, HS_GAIN_REFUSED);
}

uint32_t Hs_SetMicGain(PlciRecord* plci, uint32_t gain) { return SetGain(plci, gain, kMicGain, HS_GAIN_NO_RECORD_MIC); }

// HCI events to HM records and L2CAP lower events; Command Complete and Command Status against
// the pending synchronous command; vendor events.
#include "drivers/stack/hci/hci_events.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "drivers/stack/hci/hci_sync.h"
#include "drivers/stack/tests/hm_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Words = std::vector<uint32_t>;

// The address 66:55:44:33:22:11 on the wire and in record words.
#define ADDR 0x11, 0x22, 0x33, 0x44, 0x55, 0x66
// Record words are built little-endian from the wire bytes: 11 22 33 44 becomes 0x44332211, and
// the remaining 55 66 becomes 0x6655 with the upper half zero. The macro expands to six list
// elements, so it fits inside any byte list.
constexpr uint32_t kAddrLo = 0x44332211;
constexpr uint32_t kAddrHi = 0x6655;

// Passes the vector's true size, so a cut event arrives with fewer bytes than its own length byte
// claims. The first byte is the event code; there is no packet type byte in front.
void Dispatch(const Bytes& event) {
    Hci_EventDispatch(event.data(), static_cast<uint32_t>(event.size()));
}

// An HM event record: code, class, status, then the values (the rest 0).
Words Record(uint32_t code, uint32_t cls, uint32_t status, Words values) {
    Words w{code, cls, status};
    w.insert(w.end(), values.begin(), values.end());
    // Pads to the twelve words that WordsOf takes from a record, which leaves room for nine values
    // behind code, class and status. A longer list would be cut here without notice.
    w.resize(12);
    return w;
}

// Takes all twelve words, so a comparison also fails when an event leaves something other than 0
// in a word it does not use.
Words WordsOf(const HmRecord& r) {
    return Words(r.w, r.w + 12);
}

// Both lists outlive a single test, so SetUp has to empty them.
std::vector<HciLowerEvent> g_lower;
std::vector<std::pair<uint16_t, uint16_t>> g_completed;

void RecordLower(const HciLowerEvent& event) {
    g_lower.push_back(event);
    // Args[0] is a pair count only for this event code; elsewhere it can be a status or a handle,
    // so the code is tested before the count is used. The pairs are copied out during the call,
    // and the tests read them from g_completed instead of from the stored event.
    for (uint32_t i = 0; event.Code == L2CAP_EV_COMPLETED_PACKETS && i < event.Args[0]; ++i) {
        g_completed.emplace_back(event.Handles[i], event.Packets[i]);
    }
}

class HciEventsTest : public HmFixture {
protected:
    void SetUp() override {
        HmFixture::SetUp();
        g_lower.clear();
        g_completed.clear();
        // Value-initialised, so that L2capLower is the one target set and the others stay empty.
        HciEventTargets targets{};
        targets.L2capLower = RecordLower;
        Hci_SetEventTargets(targets);
    }
    void TearDown() override {
        // The targets are emptied before the base fixture is taken down, so RecordLower does not
        // stay installed beyond its test.
        Hci_SetEventTargets({});
        HmFixture::TearDown();
    }

    // RunAll comes first, so that records still on their way are counted. The list is not emptied
    // here: a second call returns the earlier records again unless the caller clears
    // g_hm_seen.Events in between.
    static std::vector<Words> Posted() {
        RunAll();
        std::vector<Words> out;
        for (const HmRecord& r : g_hm_seen.Events) {
            out.push_back(WordsOf(r));
        }
        return out;
    }
};

// The event is whole, with code and length byte in front. An empty records list is an expectation
// too: the event must post nothing.
struct EventCase {
    const char* name;
    Bytes event;
    std::vector<Words> records;
};

// A status other than 0 gives class 6 and is repeated in the third word; status 0 gives class 0. A
// failed event may carry its status alone, and its values are then 0. Three-byte device classes
// are read little-endian: 0C 02 5A becomes 0x5A020C.
TEST_F(HciEventsTest, EventsBecomeHmRecords) {
    // Inquiry Complete and Inquiry Result share record code 1; the first value tells them apart, 1
    // for complete and 0 for a result. A result's last value is the repetition mode plus 1, not a
    // running index: the row with a single whole response has mode 1 and expects 2. In the vendor
    // statistics the count includes the handle, and of nine words the record keeps the handle and
    // seven values.
    const EventCase cases[] = {
        {"Inquiry Complete", Event(0x01, {0}), {Record(1, 0, 0, {1, 0, 0, 0, 0, 2})}},
        {"Inquiry Complete, failed", Event(0x01, {0x0C}), {Record(1, 6, 0x0C, {1, 0, 0, 0, 0, 2})}},
        {"Connection Complete",
         Event(0x03, {0, 0x2A, 0x00, ADDR, 1, 0}),
         {Record(3, 0, 0, {kAddrLo, kAddrHi, 0x2A, 1, 0})}},
        {"Connection Complete, status alone", Event(0x03, {0x04}), {Record(3, 6, 4, {0, 0, 0, 0, 0})}},
        {"Connection Request",
         Event(0x04, {ADDR, 0x0C, 0x02, 0x5A, 1}),
         {Record(2, 0, 0, {kAddrLo, kAddrHi, 0x5A020C, 1})}},
        {"Disconnection Complete", Event(0x05, {0, 0x2A, 0, 0x13}), {Record(4, 0, 0, {0x2A, 0x13})}},
        {"Authentication Complete", Event(0x06, {5, 0x2A, 0}), {Record(7, 6, 5, {0x2A})}},
        {"Encryption Change", Event(0x08, {0, 0x2A, 0, 1}), {Record(8, 0, 0, {0x2A, 1})}},
        {"Change Connection Link Key Complete", Event(0x09, {0, 0x2B, 0}), {Record(13, 0, 0, {0x2B})}},
        {"Remote Supported Features",
         Event(0x0B, {0, 0x2A, 0, 0xFF, 0xFF, 0x0F, 0, 0x18, 0, 0, 0x80}),
         {Record(16, 0, 0, {0x2A, 0x000FFFFF, 0x80000018})}},
        {"Remote Version",
         Event(0x0C, {0, 0x2A, 0, 3, 0x0A, 0x00, 0x34, 0x12}),
         {Record(17, 0, 0, {0x2A, 3, 0x0A, 0x1234})}},
        {"Role Change", Event(0x12, {0, ADDR, 1}), {Record(9, 0, 0, {kAddrLo, kAddrHi, 1})}},
        {"Mode Change", Event(0x14, {0, 0x2A, 0, 2, 0x00, 0x08}), {Record(14, 0, 0, {0x2A, 2, 0x800})}},
        {"PIN Code Request", Event(0x16, {ADDR}), {Record(10, 0, 0, {kAddrLo, kAddrHi})}},
        {"Link Key Request", Event(0x17, {ADDR}), {Record(11, 0, 0, {kAddrLo, kAddrHi})}},
        {"Link Key Notification",
         Event(0x18, {ADDR, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 2}),
         {Record(12, 0, 0, {kAddrLo, kAddrHi, 0x04030201, 0x08070605, 0x0C0B0A09, 0x100F0E0D, 2})}},
        {"Connection Packet Type Changed", Event(0x1D, {0, 0x2A, 0, 0x18, 0xCC}), {Record(15, 0, 0, {0x2A, 0xCC18})}},
        // Each response whole: address, repetition, period and scan modes, class, clock offset.
        {"Inquiry Result, three responses",
         Event(0x02, {3,
                      1, 0, 0, 0, 0, 0, 0, 1, 0, 0x04, 0x01, 0x20, 0x11, 0x11,
                      2, 0, 0, 0, 0, 0, 1, 0, 0, 0x0C, 0x02, 0x5A, 0x22, 0x22,
                      3, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0x33, 0x33}),
         {Record(1, 0, 0, {0, 1, 0, 0x200104, 0x1111, 1}), Record(1, 0, 0, {0, 2, 0, 0x5A020C, 0x2222, 2}),
          Record(1, 0, 0, {0, 3, 0, 0, 0x3333, 3})}},
        {"Inquiry Result whose count exceeds its bytes: the whole responses",
         Event(0x02, {2, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0x04, 0x01, 0x20, 0x11, 0x11, 2, 0, 0}),
         {Record(1, 0, 0, {0, 1, 0, 0x200104, 0x1111, 2})}},
        {"vendor link statistics",
         Event(0xFF, {0x12, 0x00, 0, 18, 9, 0x2A, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0,
                      5, 0, 0, 0, 6, 0, 0, 0, 7, 0, 0, 0, 8, 0, 0, 0}),
         {Record(18, 0, 0, {0x2A, 1, 2, 3, 4, 5, 6, 7})}},
        {"vendor statistics with two values", Event(0xFF, {0x12, 0x00, 3, 18, 2, 0x2A, 0, 0, 0, 9, 0, 0, 0}),
         {Record(18, 6, 3, {0x2A, 9, 0, 0, 0, 0, 0, 0})}},
        {"vendor report of another type", Event(0xFF, {0x12, 0x00, 0, 17, 1, 1, 0, 0, 0}), {}},
        {"Master Link Key Complete", Event(0x0A, {0, 0x2A, 0, 0}), {}},
        {"Return Link Keys", Event(0x15, {1, ADDR, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}), {}},
        {"Read Clock Offset Complete", Event(0x1C, {0, 0x2A, 0, 0x34, 0x12}), {}},
        {"unknown event", Event(0x42, {1, 2, 3}), {}},
    };
    for (const EventCase& c : cases) {
        // Posted returns everything gathered so far, so without this each row would also see the
        // records of the rows before it.
        g_hm_seen.Events.clear();
        Dispatch(c.event);
        EXPECT_EQ(Posted(), c.records) << c.name;
    }
    // Checked once for the whole table: none of these events may also reach the L2CAP target.
    EXPECT_TRUE(g_lower.empty());
}

// Each row ends before a field the record needs. The inquiry row has 13 of a response's 14 bytes,
// and the second row claims 11 parameter bytes where 10 follow. Unlike a failed Connection
// Complete with its status alone, one with status 0 that is cut in the address posts nothing.
TEST_F(HciEventsTest, MalformedEventsPostNothing) {
    const EventCase cases[] = {
        {"no parameter length", {0x03}, {}},
        {"length claims more than came", {0x03, 11, 0, 0x2A, 0, ADDR, 1}, {}},
        {"Connection Complete cut in the address", Event(0x03, {0, 0x2A, 0, 0x11, 0x22}), {}},
        {"Connection Request cut", Event(0x04, {ADDR, 0x0C}), {}},
        {"PIN Code Request cut", Event(0x16, {0x11, 0x22, 0x33}), {}},
        {"PIN Code Request empty", Event(0x16, {}), {}},
        {"Link Key Notification without key type", Event(0x18, {ADDR, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}), {}},
        {"Inquiry Result shorter than one response", Event(0x02, {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), {}},
        {"vendor event without sub-code", Event(0xFF, {0x12}), {}},
        {"Disconnection Complete of two bytes", Event(0x05, {0, 0x2A}), {}},
    };
    for (const EventCase& c : cases) {
        g_hm_seen.Events.clear();
        Dispatch(c.event);
        EXPECT_EQ(Posted(), c.records) << c.name;
    }
    // With a null pointer and length 0 there is not even an event code to read, so the length has
    // to be checked before the first access.
    Hci_EventDispatch(nullptr, 0);
    EXPECT_TRUE(g_lower.empty());
}

TEST_F(HciEventsTest, RemoteNameIsALengthPrefixedCopy) {
    Bytes name(248, 'n');
    Bytes params{0, ADDR};
    // One status byte and six address bytes come first, so the name starts at offset 7, where the
    // later memcpy writes.
    params.insert(params.end(), name.begin(), name.end());
    Dispatch(Event(0x07, params));  // a full field without a terminating 0
    // Ten bytes are five letters, the 0 and "junk"; the literal's own terminator is not copied.
    // The rest of the field still holds 'n', so the expected "Phone" shows that the copy stops at
    // the first 0.
    std::memcpy(params.data() + 7, "Phone\0junk", 10);
    Dispatch(Event(0x07, params));
    // A failure with its status alone still posts a record, with an empty name and the error
    // class.
    Dispatch(Event(0x07, {0x04}));
    RunAll();
    ASSERT_EQ(g_hm_seen.Events.size(), 3u);
    EXPECT_EQ(g_hm_seen.Names, (std::vector<std::string>{std::string(248, 'n'), "Phone", ""}));
    // Word 3 is the first value behind code, class and status, here the low address word.
    EXPECT_EQ(WordsOf(g_hm_seen.Events[1]).at(3), kAddrLo);
    EXPECT_EQ(g_hm_seen.Events[2].w[HM_W_CLASS], HM_CLASS_HCI_ERROR);
}

TEST_F(HciEventsTest, LinkEventsGoToL2cap) {
    Dispatch(Event(0x0D, {0, 0x2A, 0, 0, 1, 0x10, 0, 0, 0, 0x20, 0, 0, 0, 0x30, 0, 0, 0, 0x40, 0, 0, 0}));
    // A failed event with only its status is still passed on, since L2CAP has to learn the result;
    // the other arguments must be 0.
    Dispatch(Event(0x0D, {0x12}));
    Dispatch(Event(0x10, {7}));
    Dispatch(Event(0x11, {0x2A, 0}));
    Dispatch(Event(0x1A, {1}));
    Dispatch(Event(0x1B, {0x2A, 0, 5}));
    Dispatch(Event(0x1E, {0x2B, 0}));
    // Each event is flattened to its code and all eight arguments, so one comparison covers the
    // order of delivery, the values and the zeros in unused arguments.
    std::vector<Words> seen;
    for (const HciLowerEvent& e : g_lower) {
        Words w{e.Code};
        w.insert(w.end(), e.Args, e.Args + 8);
        seen.push_back(w);
    }
    const std::vector<Words> expected{
        {37, 0, 0x2A, 0, 1, 0x10, 0x20, 0x30, 0x40},
        {37, 0x12, 0, 0, 0, 0, 0, 0, 0},
        {38, 7, 0, 0, 0, 0, 0, 0, 0},
        {39, 0x2A, 0, 0, 0, 0, 0, 0, 0},
        {48, 1, 0, 0, 0, 0, 0, 0, 0},
        {49, 0x2A, 5, 0, 0, 0, 0, 0, 0},
        {52, 0x2B, 0, 0, 0, 0, 0, 0, 0},
    };
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(Posted().empty());
}

// (handle, count) pairs entry after entry, as controllers send them; the pairs inside the event
// are given on.
TEST_F(HciEventsTest, CompletedPacketsKeepEveryEntryInsideTheEvent) {
    using Pairs = std::vector<std::pair<uint16_t, uint16_t>>;
    struct Case {
        const char* name;
        Bytes parameters;
        Pairs given;
    };
    // The count byte claims 70 pairs, which would take 281 bytes, while a one-byte parameter
    // length allows 255. Behind the count byte 254 bytes remain: 63 pairs of four bytes and two
    // bytes over.
    Bytes many{70};
    for (int i = 0; i < 70; ++i) {
        many.insert(many.end(), {static_cast<uint8_t>(i), 0, 1, 0});
    }
    many.resize(255);  // 63 whole pairs and a cut one
    const Case cases[] = {
        {"two links", {2, 0x2A, 0, 3, 0, 0x2B, 0, 1, 0}, {{0x2A, 3}, {0x2B, 1}}},
        {"the last pair cut", {3, 0x2A, 0, 4, 0, 0x2B, 0, 5, 0, 0x2C, 0, 6}, {{0x2A, 4}, {0x2B, 5}}},
        {"no pair inside", {1, 0x2A, 0, 4}, {}},
    };
    for (const Case& c : cases) {
        // RecordLower appends, so the pairs of the previous row have to go first. In the last row
        // three of a pair's four bytes are present, and the expected list is empty.
        g_completed.clear();
        Dispatch(Event(0x13, c.parameters));
        EXPECT_EQ(g_completed, c.given) << c.name;
    }
    g_completed.clear();
    Dispatch(Event(0x13, many));
    ASSERT_EQ(g_lower.back().Args[0], 63u);
    // Handles count from 0, so the 63rd pair has handle 62; seeing it last shows that the count
    // was limited by the bytes present and not by the claimed 70.
    EXPECT_EQ(g_completed.back(), (std::pair<uint16_t, uint16_t>{62, 1}));
}

struct FirmwareSeen {
    std::vector<Words> Loader;
    std::vector<std::pair<uint32_t, Bytes>> Memory;
    std::vector<std::string> Texts;
    std::vector<Words> Areas;
};
// The callbacks below are lambdas without captures, so what they see has to go into a global.
// Keeping it in one struct lets a single assignment reset it.
FirmwareSeen g_fw;

TEST_F(HciEventsTest, VendorEventsReachTheFirmwareService) {
    g_fw = {};
    // Replaces the targets set in SetUp, so L2capLower is empty during this test.
    HciEventTargets targets{};
    targets.LoaderStatus = [](uint8_t a, uint8_t b, uint8_t c) { g_fw.Loader.push_back({a, b, c}); };
    targets.MemoryData = [](uint8_t status, uint32_t address, const uint8_t* data, uint32_t length) {
        // The status is added to the address to check both with one number: a status other than 0
        // would shift the expected 0x60001000.
        g_fw.Memory.emplace_back(address + status, Bytes(data, data + length));
    };
    // The prefixes "1:" and "2:" show which of the two text callbacks was called, as both write to
    // the same list.
    targets.VersionText = [](const uint8_t* t, uint32_t n) { g_fw.Texts.emplace_back("1:" + std::string(t, t + n)); };
    targets.SecondVersionText = [](const uint8_t* t, uint32_t n) {
        g_fw.Texts.emplace_back("2:" + std::string(t, t + n));
    };
    targets.ParameterArea = [](uint32_t base, uint32_t size, uint8_t f) { g_fw.Areas.push_back({base, size, f}); };
    Hci_SetEventTargets(targets);

    Dispatch(Event(0xFF, {0x00, 0x00, 1, 2, 3}));
    // Loader status bytes that did not arrive are given on as 0, hence the expected {1, 0, 0}.
    // Memory data, texts and the parameter area are dropped whole when they are cut.
    Dispatch(Event(0xFF, {0x00, 0x00, 1}));
    // Behind the status come a little-endian address, 00 10 00 60 for 0x60001000, and a length
    // byte that must not exceed the bytes behind it.
    Dispatch(Event(0xFF, {0x00, 0x01, 0, 0x00, 0x10, 0x00, 0x60, 3, 0xA, 0xB, 0xC}));
    Dispatch(Event(0xFF, {0x00, 0x01, 0, 0x00, 0x10, 0x00, 0x60, 9, 0xA}));  // length lies
    Dispatch(Event(0xFF, {0x00, 0x02, 3, 'v', '1', '2'}));
    Dispatch(Event(0xFF, {0x00, 0x03, 2, 'b', '7'}));
    Dispatch(Event(0xFF, {0x00, 0x02, 4, 'v'}));  // length lies
    // Base and size are little-endian words, 0x30070000 and 0x10000, followed by the one-byte
    // flag.
    Dispatch(Event(0xFF, {0x00, 0x0E, 0x00, 0x00, 0x07, 0x30, 0x00, 0x00, 0x01, 0x00, 1}));
    Dispatch(Event(0xFF, {0x00, 0x0E, 0x00, 0x00, 0x07, 0x30}));  // cut
    // No callback takes this sub-code, so none of the lists below may show a trace of it.
    Dispatch(Event(0xFF, {0x0B, 0x02, 1}));

    EXPECT_EQ(g_fw.Loader, (std::vector<Words>{{1, 2, 3}, {1, 0, 0}}));
    ASSERT_EQ(g_fw.Memory.size(), 1u);
    EXPECT_EQ(g_fw.Memory[0].first, 0x60001000u);
    EXPECT_EQ(g_fw.Memory[0].second, (Bytes{0xA, 0xB, 0xC}));
    EXPECT_EQ(g_fw.Texts, (std::vector<std::string>{"1:v12", "2:b7"}));
    EXPECT_EQ(g_fw.Areas, (std::vector<Words>{{0x30070000, 0x10000, 1}}));
    EXPECT_TRUE(Posted().empty());
}

// ---- Command Complete and Command Status

struct ReturnCase {
    const char* name;
    uint16_t opcode;
    Bytes returned;  // status first
    Bytes result;    // the sender's buffer after the event
};

// Lays out words as the sender's buffer holds them, low byte first: 0x69B becomes 9B 06 00 00.
// Short return values are widened to whole words there, so the expected results are built with
// this.
Bytes Le(std::initializer_list<uint32_t> words) {
    Bytes out;
    for (uint32_t w : words) {
        for (int i = 0; i < 4; ++i) {
            out.push_back(static_cast<uint8_t>(w >> (8 * i)));
        }
    }
    return out;
}

Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(HciEventsTest, CommandCompleteCopiesReturnValues) {
    // The field is 248 characters long without a terminator; the expected result is 249 bytes
    // because a 0 is added behind them.
    Bytes name249(248, 'L');
    // A count that claims too much is stored as it came, but only the bytes present are copied:
    // {9, 7, 8} gives the word 9 and two bytes. Values cut off at the end are not written at all,
    // so Role Discovery without its role leaves just the handle word.
    const ReturnCase cases[] = {
        {"Read BD_ADDR", 0x1009, {0, ADDR}, {ADDR}},
        {"Read Local Version", 0x1001, {0, 1, 0x34, 0x12, 1, 0x0A, 0, 0x78, 0x56}, Le({1, 0x1234, 1, 0x0A, 0x5678})},
        {"Read Buffer Size", 0x1005, {0, 0x9B, 0x06, 0x40, 8, 0, 1, 0}, Le({0x69B, 0x40, 8, 1})},
        {"Read Class of Device", 0x0C23, {0, 0x0C, 0x02, 0x5A}, Le({0x5A020C})},
        {"Read Local Supported Features", 0x1003, {0, 1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"Read Local Name, full field", 0x0C14, Cat({0}, name249), Cat(name249, {0})},
        {"Read Local Name, terminated", 0x0C14, {0, 'a', 'b', 0, 'x', 'y'}, {'a', 'b', 0}},
        {"Read Current IAC LAP", 0x0C39, {0, 2, 0x33, 0x8B, 0x9E, 0x00, 0x8B, 0x9E}, Le({2, 0x9E8B33, 0x9E8B00})},
        {"vendor bytes", 0xFC07, {0, 3, 7, 8, 9}, Cat(Le({3}), {7, 8, 9})},
        {"vendor bytes, length lies", 0xFC07, {0, 9, 7, 8}, Cat(Le({9}), {7, 8})},
        {"vendor values and bytes", 0xFC03, {0, 1, 0, 2, 0, 1, 5}, Cat(Le({1, 2, 1}), {5})},
        {"vendor words", 0xFC0D, Cat({0}, Le({1, 2, 3, 4, 5, 6, 7, 8})), Le({1, 2, 3, 4, 5, 6, 7, 8})},
        {"vendor 0xFFFF", 0xFFFF, {0, 0x34, 0x12, 9}, Le({0x1234, 9})},
        {"Role Discovery cut after the handle", 0x0809, {0, 0x2A, 0}, Le({0x2A})},
        {"Reset: status alone", 0x0C03, {0}, {}},
        {"failed Read BD_ADDR carrying only its status", 0x1009, {0x0C}, {}},
    };
    for (const ReturnCase& c : cases) {
        // The eight extra bytes keep the check behind the last value inside the array even when a
        // result fills the whole buffer.
        uint8_t buffer[HCI_RESULT_BUFFER_SIZE + 8];
        std::memset(buffer, 0xEE, sizeof(buffer));
        // No row returns 0xFF, so this value still being there means that the status was not
        // written.
        ULONG status = 0xFF;
        Hci_SetPendingCommand(buffer, &status, c.opcode);
        Dispatch(CommandComplete(c.opcode, c.returned));
        EXPECT_EQ(status, c.returned[0]) << c.name;
        EXPECT_EQ(Bytes(buffer, buffer + c.result.size()), c.result) << c.name;
        EXPECT_EQ(buffer[c.result.size()], 0xEE) << c.name << ": written past its values";

        // The completion served its command: a second one changes nothing.
        status = 0xFF;
        Dispatch(CommandComplete(c.opcode, c.returned));
        EXPECT_EQ(status, 0xFFu) << c.name;
    }
}

TEST_F(HciEventsTest, CommandCompleteOfAnotherOpcodeCopiesNothing) {
    uint8_t buffer[8] = {};
    ULONG status = 0xFF;
    // None of the next three events may end this command: one has another opcode, one has the
    // right opcode but no status, and one breaks off within the opcode.
    Hci_SetPendingCommand(buffer, &status, 0x0C14);
    Dispatch(CommandComplete(0x1009, {0, ADDR}));
    Dispatch(CommandComplete(0x0C14, {}));  // no status: matches nothing
    Dispatch(Event(0x0E, {1, 0x14}));       // shorter than an opcode
    EXPECT_EQ(status, 0xFFu);
    EXPECT_EQ(Bytes(buffer, buffer + 8), Bytes(8, 0));
    // Has to come last: status 0 can only arrive here if the events before it left the command
    // pending.
    Dispatch(CommandComplete(0x0C14, {0, 'a', 0}));
    EXPECT_EQ(status, 0u) << "the pending command is still the one it was";
}

// The parameters are status, packet allowance and a little-endian opcode, so 05 04 means 0x0405. A
// matching status ends the command even when it is 0. Two rows match the pending opcode and still
// must not end it: opcode 0, which belongs to no command, and 0x0C35.
TEST_F(HciEventsTest, CommandStatusEndsOnlyItsCommand) {
    struct Case {
        const char* name;
        uint16_t pending;
        Bytes parameters;
        uint32_t status;
    };
    const Case cases[] = {
        {"Create Connection refused", 0x0405, {0x0C, 1, 0x05, 0x04}, 0x0C},
        {"Inquiry started", 0x0401, {0, 1, 0x01, 0x04}, 0},
        {"another opcode", 0x0405, {0x0C, 1, 0x01, 0x04}, 0xFF},
        {"no-command announcement", 0x0000, {0, 1, 0, 0}, 0xFF},
        {"Host Number Of Completed Packets", 0x0C35, {0x12, 1, 0x35, 0x0C}, 0xFF},
        {"status alone", 0x0405, {0x0C}, 0xFF},
    };
    for (const Case& c : cases) {
        ULONG status = 0xFF;
        // A Command Status carries no return values, so no result buffer is needed and null is
        // passed for it.
        Hci_SetPendingCommand(nullptr, &status, c.pending);
        Dispatch(Event(0x0F, c.parameters));
        EXPECT_EQ(status, c.status) << c.name;
    }
}

}  // namespace

#undef ADDR

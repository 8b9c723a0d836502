// The dispatcher's reading of HCI events against an independent decoder: every event is written
// to a btsnoop capture, tshark decodes the capture, and each field tshark names must equal the
// value the dispatcher put into the HM event record or the sender's result buffer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "drivers/stack/hci/hci_events.h"
#include "drivers/stack/hci/hci_sync.h"
#include "drivers/stack/tests/hm_fixture.h"
#include "drivers/stack/tests/tshark_capture.h"
#include "platform/base/byteorder.h"

namespace hci_events_tshark_test {

using Bytes = std::vector<uint8_t>;

// tshark's form of a value: hexadecimal with the field's digits, or decimal for 0 digits.
std::string Hex(uint32_t value, int digits) {
    char text[16];
    if (digits == 0) {
        std::snprintf(text, sizeof(text), "%u", value);
    } else {
        // The star takes its width from digits, as a minimum filled with zeros: 0x2A with 4 digits
        // gives 0x002a. Letters come out in lower case, which the string comparison depends on.
        std::snprintf(text, sizeof(text), "0x%0*x", digits, value);
    }
    return text;
}

// Reads the address that starts at the given word. Its six bytes run on into the next word, so the
// checks find the value after Addr(4) in word 6.
std::string Address(const HmRecord& r, unsigned word) {
    char text[BDADDR_TEXT_SIZE];
    BdAddr_Format(Hm_GetAddress(&r, word), text);
    return text;
}

// A tshark field and how the HM record shows it.
struct Check {
    const char* Field;
    std::function<std::string(const HmRecord&)> Shown;
};

// The lambda copies word and digits because it runs after this call has returned. The field
// pointer is stored as it is, so pass a literal.
Check Word(const char* field, unsigned word, int digits) {
    return {field, [=](const HmRecord& r) { return Hex(r.w[word], digits); }};
}
Check Addr(unsigned word) {
    return {"bthci_evt.bd_addr", [=](const HmRecord& r) { return Address(r, word); }};
}
Check Status() {
    return Word("bthci_evt.status", HM_W_STATUS, 2);
}

// Event starts at the event code, without the packet type byte, since that is how the dispatcher
// takes it. Its second byte must equal the number of bytes that follow.
struct Row {
    Bytes Event;
    std::vector<Check> Checks;
};

// tshark's decoding of the events received from the controller.
std::vector<std::vector<std::string>> Decode(const std::vector<Bytes>& events,
                                             const std::vector<std::string>& fields) {
    std::vector<CaptureFrame> frames;
    for (const Bytes& e : events) {
        // The capture needs the packet type in front, 4 for an event, which the rows leave out.
        Bytes packet{4};
        packet.insert(packet.end(), e.begin(), e.end());
        frames.push_back({kBtsnoopReceivedEvent, packet});
    }
    return TsharkFields(frames, fields);
}

// The fields of the checks, each once, and the column of each.
std::vector<std::string> Columns(const std::vector<std::vector<Check>>& checks, std::map<std::string, size_t>* column) {
    std::vector<std::string> fields;
    for (const auto& row : checks) {
        for (const Check& c : row) {
            // emplace inserts only a name not seen before, and the size before the append is the
            // new column's index. In the first test bd_addr gets 0 and the second row's status 4,
            // while that row's bd_addr adds nothing.
            if (column->emplace(c.Field, fields.size()).second) {
                fields.emplace_back(c.Field);
            }
        }
    }
    return fields;
}

#define ADDR 0x11, 0x22, 0x33, 0x44, 0x55, 0x66

class HciEventsTshark : public HmFixture {};

// All rows are dispatched before the manager runs, so record i is matched to row i by position
// alone. This holds only while each row yields exactly one record.
TEST_F(HciEventsTshark, FieldsAgreeWithTshark) {
    // In the first row 0x0C, 0x02, 0x5A reads as 0x5a020c and 0x34, 0x12 as 0x1234. The record
    // keeps the repetition mode one higher than the event, 2 becoming 3, so the check takes 1 off
    // again. The interval has 0 digits because tshark prints it in decimal: 0x0800 is 2048.
    const Row rows[] = {
        {{0x02, 15, 1, ADDR, 2, 0, 0, 0x0C, 0x02, 0x5A, 0x34, 0x12},
         {Addr(4), Word("btcommon.cod.class_of_device", 6, 6), Word("bthci_evt.clock_offset", 7, 4),
          {"bthci_evt.page_scan_repetition_mode", [](const HmRecord& r) { return Hex(r.w[8] - 1, 2); }}}},
        {{0x03, 11, 0, 0x2A, 0x00, ADDR, 1, 1},
         {Status(), Word("bthci_evt.connection_handle", 5, 4), Addr(3), Word("bthci_evt.link_type", 6, 2),
          Word("bthci_evt.encryption_mode", 7, 2)}},
        {{0x04, 10, ADDR, 0x0C, 0x02, 0x5A, 0},
         {Addr(3), Word("btcommon.cod.class_of_device", 5, 6), Word("bthci_evt.link_type", 6, 2)}},
        {{0x05, 4, 0, 0x2B, 0x00, 0x13},
         {Status(), Word("bthci_evt.connection_handle", 3, 4), Word("bthci_evt.reason", 4, 2)}},
        {{0x06, 3, 0x05, 0x2C, 0x00}, {Status(), Word("bthci_evt.connection_handle", 3, 4)}},
        {{0x08, 4, 0, 0x2D, 0x00, 1},
         {Status(), Word("bthci_evt.connection_handle", 3, 4), Word("bthci_evt.encryption_enable", 4, 2)}},
        {{0x0C, 8, 0, 0x2E, 0x00, 3, 0x0A, 0x00, 0x34, 0x12},
         {Status(), Word("bthci_evt.connection_handle", 3, 4), Word("bthci_evt.comp_id", 5, 4)}},
        {{0x12, 8, 0, ADDR, 1}, {Status(), Addr(3), Word("bthci_evt.role", 5, 2)}},
        {{0x14, 6, 0, 0x2F, 0x00, 2, 0x00, 0x08},
         {Status(), Word("bthci_evt.connection_handle", 3, 4), Word("bthci_evt.current_mode", 4, 2),
          Word("bthci_evt.interval", 5, 0)}},
        {{0x16, 6, ADDR}, {Addr(3)}},
        {{0x17, 6, ADDR}, {Addr(3)}},
        {{0x18, 23, ADDR, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 2},
         {Addr(3), Word("bthci_evt.key_type", 9, 2)}},
        {{0x1D, 5, 0, 0x30, 0x00, 0x18, 0xCC},
         {Status(), Word("bthci_evt.connection_handle", 3, 4), Word("bthci_evt.packet_type", 4, 4)}},
    };

    std::vector<Bytes> events;
    std::vector<std::vector<Check>> checks;
    for (const Row& row : rows) {
        events.push_back(row.Event);
        checks.push_back(row.Checks);
        Hci_EventDispatch(row.Event.data(), static_cast<uint32_t>(row.Event.size()));
    }
    RunAll();
    // Fatal, because the loop below indexes the records by row and would read past the end if one
    // were missing.
    ASSERT_EQ(g_hm_seen.Events.size(), std::size(rows));

    std::map<std::string, size_t> column;
    // Columns fills the map as a side effect while the argument is being built, so column is ready
    // for the lookups below.
    const auto decoded = Decode(events, Columns(checks, &column));
    ASSERT_EQ(decoded.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        for (const Check& c : rows[i].Checks) {
            EXPECT_EQ(c.Shown(g_hm_seen.Events[i]), decoded[i][column.at(c.Field)])
                << "event 0x" << std::hex << int{rows[i].Event[0]} << ", " << c.Field;
        }
    }
}

// Command Complete: the values copied into the sender's result buffer, read as the record words
// they are.
TEST_F(HciEventsTshark, ReturnValuesAgreeWithTshark) {
    struct Answer {
        uint16_t Opcode;
        Bytes Returned;  // status first
        std::vector<Check> Checks;
    };
    // The status byte is not stored with the values, so word 0 is the first value after it, and
    // each number takes a whole word whatever its width. For 0x1001 the unchecked 0x1234 takes
    // word 1, which puts 0x000a in word 3 and 0x5678, decimal 22136, in word 4.
    const Answer answers[] = {
        {0x1001, {0, 1, 0x34, 0x12, 1, 0x0A, 0, 0x78, 0x56},
         {Word("bthci_evt.hci_vers_nr", 0, 2), Word("bthci_evt.lmp_vers_nr", 2, 2), Word("bthci_evt.comp_id", 3, 4),
          Word("bthci_evt.lmp_sub_vers_nr", 4, 0)}},
        {0x1005, {0, 0x9B, 0x06, 0x40, 8, 0, 1, 0},
         {Word("bthci_evt.max_data_length_acl", 0, 0), Word("bthci_evt.max_data_length_sco", 1, 0),
          Word("bthci_evt.max_data_num_acl", 2, 0), Word("bthci_evt.max_data_num_sco", 3, 0)}},
        {0x0C23, {0, 0x0C, 0x02, 0x5A}, {Word("btcommon.cod.class_of_device", 0, 6)}},
        {0x0C1B, {0, 0x00, 0x08, 0x22, 0x00}, {Word("bthci_evt.interval", 0, 0), Word("bthci_evt.window", 1, 0)}},
        {0x0C19, {0, 3}, {Word("bthci_evt.scan_enable", 0, 2)}},
        {0x1009, {0, ADDR}, {Addr(0)}},
    };
    std::vector<Bytes> events;
    std::vector<std::vector<Check>> checks;
    std::vector<HmRecord> results;  // each result buffer, seen as words
    for (const Answer& a : answers) {
        // The parameter length counts the returned bytes plus three: the command packet count and
        // the two opcode bytes, low byte first. The nine bytes returned for 0x1001 give 12.
        Bytes event{0x0E, static_cast<uint8_t>(a.Returned.size() + 3), 1, static_cast<uint8_t>(a.Opcode),
                    static_cast<uint8_t>(a.Opcode >> 8)};
        event.insert(event.end(), a.Returned.begin(), a.Returned.end());
        events.push_back(event);
        checks.push_back(a.Checks);
        uint8_t buffer[HCI_RESULT_BUFFER_SIZE] = {};
        // Starts at a value that none of the answers returns, so a 0 afterwards proves that the
        // dispatcher wrote it.
        ULONG status = 0xFF;
        // Has to come before the dispatch, since it tells the dispatcher which opcode is awaited
        // and where the status and the values go.
        Hci_SetPendingCommand(buffer, &status, a.Opcode);
        Hci_EventDispatch(event.data(), static_cast<uint32_t>(event.size()));
        EXPECT_EQ(status, 0u);
        HmRecord words{};
        // Copied into a record so that Word and Addr can read it. The result buffer must be at
        // least as large as the record's words.
        std::memcpy(words.w, buffer, sizeof(words.w));
        results.push_back(words);
    }
    std::map<std::string, size_t> column;
    const auto decoded = Decode(events, Columns(checks, &column));
    ASSERT_EQ(decoded.size(), std::size(answers));
    for (size_t i = 0; i < std::size(answers); ++i) {
        for (const Check& c : answers[i].Checks) {
            EXPECT_EQ(c.Shown(results[i]), decoded[i][column.at(c.Field)])
                << "opcode 0x" << std::hex << answers[i].Opcode << ", " << c.Field;
        }
    }
}

// Events and commands of several entries, entry after entry: Number Of Completed Packets with
// three handles, an Inquiry Result with three responses, and a two-entry Host Number Of Completed
// Packets the stack sends, read alike by the stack and by tshark (every occurrence of a field).
std::vector<std::pair<uint16_t, uint16_t>> g_completed;

TEST_F(HciEventsTshark, EntriesAgreeWithTshark) {
    HciEventTargets targets{};
    // The lambda captures nothing and collects into the global. Args[0] is the number of entries
    // valid in both arrays.
    targets.L2capLower = [](const HciLowerEvent& e) {
        for (uint32_t i = 0; i < e.Args[0]; ++i) {
            g_completed.emplace_back(e.Handles[i], e.Packets[i]);
        }
    };
    Hci_SetEventTargets(targets);
    g_completed.clear();
    // Handles and counts alternate: 13 is one count byte plus three entries of four bytes. The
    // lists to expect are 0x002a,0x002b,0x002c and 3,1,7.
    const Bytes completed = {0x13, 13, 3, 0x2A, 0x00, 0x03, 0x00, 0x2B, 0x00, 0x01, 0x00, 0x2C, 0x00, 0x07, 0x00};
    const Bytes inquiry = {0x02, 43, 3,
                           ADDR, 0, 0, 0, 0x04, 0x01, 0x20, 0x11, 0x11,
                           0x12, 0x22, 0x33, 0x44, 0x55, 0x66, 1, 0, 0, 0x0C, 0x02, 0x5A, 0x22, 0x22,
                           0x13, 0x22, 0x33, 0x44, 0x55, 0x66, 2, 0, 0, 0x00, 0x00, 0x00, 0x33, 0x33};
    for (const Bytes* e : {&completed, &inquiry}) {
        Hci_EventDispatch(e->data(), static_cast<uint32_t>(e->size()));
    }
    RunAll();
    // Takes the handler out again so that later tests do not deliver into it.
    Hci_SetEventTargets({});
    const USHORT handles[] = {0x0042, 0x0043}, counts[] = {5, 0x0102};
    ASSERT_EQ(Hci_HostNumberOfCompletedPackets(2, handles, counts), 0u);
    const Bytes sent = Usb().sent[kHciCommand].back();

    std::vector<CaptureFrame> frames;
    for (const Bytes* e : {&completed, &inquiry}) {
        Bytes packet{4};
        packet.insert(packet.end(), e->begin(), e->end());
        frames.push_back({kBtsnoopReceivedEvent, packet});
    }
    // The sent bytes already begin with their packet type, so nothing is put in front.
    frames.push_back({kBtsnoopSentCommand, sent});
    // The field order here fixes the second index used below: 0 and 1 for the completed packets, 2
    // to 5 for the inquiry result, 6 and 7 for the sent command. The final true asks for every
    // occurrence, joined by commas.
    const auto decoded = TsharkFields(frames,
                                      {"bthci_evt.connection_handle", "bthci_evt.num_compl_packets",
                                       "bthci_evt.bd_addr", "bthci_evt.clock_offset",
                                       "bthci_evt.page_scan_repetition_mode", "btcommon.cod.class_of_device",
                                       "bthci_cmd.connection_handle", "bthci_cmd.num_compl_packets"},
                                      true);
    ASSERT_EQ(decoded.size(), 3u);

    std::string handleList, countList;
    for (const auto& [handle, count] : g_completed) {
        handleList += (handleList.empty() ? "" : ",") + Hex(handle, 4);
        countList += (countList.empty() ? "" : ",") + Hex(count, 0);
    }
    EXPECT_EQ(handleList, decoded[0][0]);
    EXPECT_EQ(countList, decoded[0][1]);

    // Each inquiry response makes a record of its own, while the completed packets went to the
    // L2CAP target and made none.
    ASSERT_EQ(g_hm_seen.Events.size(), 3u);
    std::string addresses, offsets, modes, classes;
    for (const HmRecord& r : g_hm_seen.Events) {
        // The four lists grow together, so the state of addresses before its append decides the
        // comma for all of them.
        const char* comma = addresses.empty() ? "" : ",";
        addresses += comma + Address(r, 4);
        offsets += comma + Hex(r.w[7], 4);
        modes += comma + Hex(r.w[8] - 1, 2);
        classes += comma + Hex(r.w[6], 6);
    }
    EXPECT_EQ(addresses, decoded[1][2]);
    EXPECT_EQ(offsets, decoded[1][3]);
    EXPECT_EQ(modes, decoded[1][4]);
    EXPECT_EQ(classes, decoded[1][5]);

    EXPECT_EQ(Hex(handles[0], 4) + "," + Hex(handles[1], 4), decoded[2][6]);
    EXPECT_EQ(Hex(counts[0], 0) + "," + Hex(counts[1], 0), decoded[2][7]);
}

}  // namespace hci_events_tshark_test

#undef ADDR

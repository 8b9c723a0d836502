// The record builders: the bytes each one's record codes to, as one table, and the empty-struct
// rule.
#include "drivers/stack/msg/btmsg_builders.h"

#include <gtest/gtest.h>

#include <functional>

#include "drivers/stack/msg/tests/btmsg_test_util.h"

namespace btmsg_test {
namespace {

// The tables' messages start with twelve header bytes: total length, application, command,
// subcommand, message number and address, low byte first. In "0e 00 11 00 02 81 03 02 01 01 00 00"
// the length is 14, the application 0x0011, the message number 0x0203 and the address 0x00000101.
// The two bytes of kMsg differ, so a builder or codec that swaps them is caught.
constexpr uint16_t kAppl = 0x0011;
constexpr uint16_t kMsg = 0x0203;
constexpr uint32_t kController = 0x00000001;
constexpr uint32_t kPlci = 0x00000101;
// The three addresses nest as CAPI addresses do: the low half of kNcci is kPlci (0x0101), whose
// low byte is kController (0x01). They still differ as whole values, so a builder that stores the
// wrong one produces different bytes.
constexpr uint32_t kNcci = 0x00010101;

// The fixtures are handed to the builders through data(), without a size, so each must begin with
// its own length: 06 here, then six bytes. Records keep pointers to structs, and namespace scope
// keeps these bytes alive for as long as a test uses a record.
const Bytes kBd = Hex("06 11 22 33 44 55 66");
const Bytes kName = Struct("Name");        // 04 4e 61 6d 65
const Bytes kProfileName = Struct("PAN");  // 03 50 41 4e
const Bytes kRemoteName = Struct("NAP");   // 03 4e 41 50
const Bytes kLinkKey = Hex("10 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f");
const Bytes kNameList = Hex("05 01 00 00 00 00");  // count 1, one empty entry: the list's end
const Bytes kSequence = Hex("02 01 02");
const Bytes kManuData = Hex("02 aa bb");
const Bytes kSdpData = Hex("03 01 02 03");
// The leading 0c counts the twelve bytes that follow. The value is passed as a complete parameter
// structure, so its own length byte becomes the length byte of the parameter in the message.
const Bytes kStatus = Hex("0c 01 00 00 00 02 00 00 00 03 00 00 00");

// The values run from 1 to 11 in the order in which STATS_VALUES lists them, so two swapped fields
// change the bytes. RemoteSLCI is kept out of that run because it is coded ahead of it. DeviceName
// points into kName, which outlives the returned copy.
BtFacStatistic Statistics() {
    BtFacStatistic s{};
    s.RemoteSLCI = 0x201;
    s.SendPwrLevel = 1;
    s.ReceiveRSSI = 2;
    s.SigNoiseRat = 3;
    s.LineQuality = 4;
    s.TxError = 5;
    s.RxError = 6;
    s.TxPakets = 7;
    s.RxPakets = 8;
    s.TxBytes = 9;
    s.RxBytes = 10;
    s.ConnectionTime = 11;
    s.DeviceName = kName.data();
    return s;
}

// The values count up from 1 after Reason and BdAddress, so a swapped pair shows. The fields
// differ in width on the wire: Reason and AuthReason take two bytes, the other numbers four, which
// the expected bytes of FACILITY_IND_BasebandConnectStatus pin down.
BtFacBasebandConnectStatus Baseband() {
    BtFacBasebandConnectStatus s{};
    s.Reason = 0x13;
    s.BdAddress = kBd.data();
    s.AuthMode = 1;
    s.AuthReason = 2;
    s.EncryptMode = 3;
    s.Role = 4;
    s.PacketCapabil = 5;
    s.ScoConnectExist = 6;
    s.L2capLinks = 7;
    s.Active = 8;
    return s;
}

// Eleven 32-bit values, 44 bytes, shared by the confirmation and the indication. It is a macro and
// not a constant because the expected strings are joined from adjacent literals, which works with
// literals alone. The spaces at the ends of the neighbouring literals keep the hex pairs apart.
#define STATS_VALUES                                                                          \
    "01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 05 00 00 00 06 00 00 00 07 00 00 00 08 " \
    "00 00 00 09 00 00 00 0a 00 00 00 0b 00 00 00"

// One expected encoding: build fills a record, bytes is the whole message in hex including its
// header, and builder names the entry in failure output. Spacing within bytes is free, as the
// tests convert it to binary before comparing.
struct Golden {
    const char* builder;
    std::function<void(BtMsgRecord*)> build;
    const char* bytes;
};

// The lambdas capture nothing and read the fixtures when a test calls them, not while the table is
// set up. To add an entry, count the whole message for the first two bytes; a wrong total fails
// just as a wrong field does.
const Golden kGolden[] = {
    // ---- basic messages
    {"CONNECT_CONF", [](BtMsgRecord* r) { BtMsg_CONNECT_CONF(r, kAppl, kMsg, kPlci, 0x2001); },
     "0e 00 11 00 02 81 03 02  01 01 00 00  01 20"},
    {"CONNECT_IND",
     [](BtMsgRecord* r) {
         // The device structure is 0c because it holds two complete structs, 7 bytes of address
         // and 5 of name. The service structure is 08: 3 and 1 as words, then 0x005A020C as 0c 02
         // 5a 00. The total is 12 + 2 + 1 + 13 + 1 + 4 + 9 + 4 = 46, or 2e. The last four zero
         // bytes are four empty structs, the final one being the 2nd Calling Party Number.
         BtMsg_CONNECT_IND(r, kAppl, kMsg, kPlci, kBd.data(), kName.data(), kProfileName.data(), 3,
                           1, 0x005A020C);
     },
     "2e 00 11 00 02 82 03 02  01 01 00 00  00 00  00  0c 06 11 22 33 44 55 66 04 4e 61 6d 65  "
     "00  03 50 41 4e  08 03 00 01 00 0c 02 5a 00  00  00  00  00"},
    {"CONNECT_ACTIVE_IND",
     [](BtMsgRecord* r) {
         // The final argument, 2, is coded as a structure of its own, 02 02 00: the first 02 is
         // the length, the second the low byte of the value. The total is 12 + 13 + 4 + 1 + 3 =
         // 33, or 21.
         BtMsg_CONNECT_ACTIVE_IND(r, kAppl, kMsg, kPlci, kBd.data(), kName.data(),
                                  kProfileName.data(), 2);
     },
     "21 00 11 00 03 82 03 02  01 01 00 00  0c 06 11 22 33 44 55 66 04 4e 61 6d 65  "
     "03 50 41 4e  00  02 02 00"},
    {"CONNECT_B3_CONF", [](BtMsgRecord* r) { BtMsg_CONNECT_B3_CONF(r, kAppl, kMsg, kNcci, 0); },
     "0e 00 11 00 82 81 03 02  01 01 01 00  00 00"},
    {"CONNECT_B3_IND", [](BtMsgRecord* r) { BtMsg_CONNECT_B3_IND(r, kAppl, kMsg, kNcci); },
     "0d 00 11 00 82 82 03 02  01 01 01 00  00"},
    {"CONNECT_B3_ACTIVE_IND",
     [](BtMsgRecord* r) { BtMsg_CONNECT_B3_ACTIVE_IND(r, kAppl, kMsg, kNcci); },
     "0d 00 11 00 83 82 03 02  01 01 01 00  00"},
    {"DATA_B3_CONF", [](BtMsgRecord* r) { BtMsg_DATA_B3_CONF(r, kAppl, kMsg, kNcci, 7, 0); },
     "10 00 11 00 86 81 03 02  01 01 01 00  07 00  00 00"},
    {"DATA_B3_IND",
     [](BtMsgRecord* r) { BtMsg_DATA_B3_IND(r, kAppl, kMsg, kNcci, 0x12345678, 0x100, 7); },
     "16 00 11 00 86 82 03 02  01 01 01 00  78 56 34 12  00 01  07 00  00 00"},
    {"DISCONNECT_B3_CONF",
     [](BtMsgRecord* r) { BtMsg_DISCONNECT_B3_CONF(r, kAppl, kMsg, kNcci, 0x2002); },
     "0e 00 11 00 84 81 03 02  01 01 01 00  02 20"},
    {"DISCONNECT_B3_IND",
     [](BtMsgRecord* r) { BtMsg_DISCONNECT_B3_IND(r, kAppl, kMsg, kNcci, 0x3301); },
     "0f 00 11 00 84 82 03 02  01 01 01 00  01 33  00"},
    {"DISCONNECT_CONF", [](BtMsgRecord* r) { BtMsg_DISCONNECT_CONF(r, kAppl, kMsg, kPlci, 0); },
     "0e 00 11 00 04 81 03 02  01 01 00 00  00 00"},
    {"DISCONNECT_IND", [](BtMsgRecord* r) { BtMsg_DISCONNECT_IND(r, kAppl, kMsg, kPlci, 0x3301); },
     "0e 00 11 00 04 82 03 02  01 01 00 00  01 33"},
    {"LISTEN_CONF", [](BtMsgRecord* r) { BtMsg_LISTEN_CONF(r, kAppl, kMsg, kController, 0); },
     "0e 00 11 00 05 81 03 02  01 00 00 00  00 00"},
    {"MANUFACTURER_CONF",
     [](BtMsgRecord* r) {
         // There is no Info word in this confirmation, unlike the others in the table: the ManuID
         // follows the address directly. The same arguments therefore give the same bytes for the
         // confirmation, indication, request and response, apart from the subcommand byte.
         BtMsg_MANUFACTURER_CONF(r, kAppl, kMsg, kController, 0x11223344, 1, 2, kManuData.data());
     },
     "1b 00 11 00 ff 81 03 02  01 00 00 00  44 33 22 11  01 00 00 00  02 00 00 00  02 aa bb"},
    {"MANUFACTURER_IND",
     [](BtMsgRecord* r) {
         BtMsg_MANUFACTURER_IND(r, kAppl, kMsg, kController, 0x11223344, 1, 2, kManuData.data());
     },
     "1b 00 11 00 ff 82 03 02  01 00 00 00  44 33 22 11  01 00 00 00  02 00 00 00  02 aa bb"},

    // ---- FACILITY confirmations: address, Info, selector, parameter structure
    {"FACILITY_CONF_ProfileDependedStatus",
     [](BtMsgRecord* r) { BtMsg_FACILITY_CONF_ProfileDependedStatus(r, kAppl, kMsg, kPlci, 0); },
     "11 00 11 00 80 81 03 02  01 01 00 00  00 00  00 00  00"},
    {"FACILITY_CONF_HCIGeneric",
     [](BtMsgRecord* r) {
         // The parameter structure is 05 long: two bytes for 0x0C03 and three for kSequence, which
         // keeps its own length byte 02 because it is nested. Info and the selector stand in front
         // of the structure and are not counted in it.
         BtMsg_FACILITY_CONF_HCIGeneric(r, kAppl, kMsg, kPlci, 0, 0x0C03, kSequence.data());
     },
     "16 00 11 00 80 81 03 02  01 01 00 00  00 00  02 00  05 03 0c 02 01 02"},
    {"FACILITY_CONF_SDPClient",
     [](BtMsgRecord* r) { BtMsg_FACILITY_CONF_SDPClient(r, kAppl, kMsg, kPlci, 0x3001); },
     "11 00 11 00 80 81 03 02  01 01 00 00  01 30  03 00  00"},
    {"FACILITY_CONF_ScanConfiguration",
     [](BtMsgRecord* r) { BtMsg_FACILITY_CONF_ScanConfiguration(r, kAppl, kMsg, kPlci, 0); },
     "11 00 11 00 80 81 03 02  01 01 00 00  00 00  05 00  00"},
    {"FACILITY_CONF_Inquiry",
     [](BtMsgRecord* r) { BtMsg_FACILITY_CONF_Inquiry(r, kAppl, kMsg, kPlci, 0); },
     "11 00 11 00 80 81 03 02  01 01 00 00  00 00  07 00  00"},
    {"FACILITY_CONF_InquiryStop",
     [](BtMsgRecord* r) { BtMsg_FACILITY_CONF_InquiryStop(r, kAppl, kMsg, kPlci, 0); },
     "11 00 11 00 80 81 03 02  01 01 00 00  00 00  08 00  00"},
    {"FACILITY_CONF_ChangeLocalName",
     [](BtMsgRecord* r) {
         // The name is a struct inside the parameter structure, hence two lengths in a row: 05 for
         // the outer one, 04 for the name itself. Dropping either would shift what a reader takes
         // as text.
         BtMsg_FACILITY_CONF_ChangeLocalName(r, kAppl, kMsg, kPlci, 0, kName.data());
     },
     "16 00 11 00 80 81 03 02  01 01 00 00  00 00  09 00  05 04 4e 61 6d 65"},
    {"FACILITY_CONF_ReadRemoteName",
     [](BtMsgRecord* r) { BtMsg_FACILITY_CONF_ReadRemoteName(r, kAppl, kMsg, kPlci, 0); },
     "11 00 11 00 80 81 03 02  01 01 00 00  00 00  0a 00  00"},
    {"FACILITY_CONF_ReadRemoteFeatures",
     [](BtMsgRecord* r) { BtMsg_FACILITY_CONF_ReadRemoteFeatures(r, kAppl, kMsg, kPlci, 0); },
     "11 00 11 00 80 81 03 02  01 01 00 00  00 00  0b 00  00"},
    {"FACILITY_CONF_ReadRemoteVersion",
     [](BtMsgRecord* r) { BtMsg_FACILITY_CONF_ReadRemoteVersion(r, kAppl, kMsg, kPlci, 0); },
     "11 00 11 00 80 81 03 02  01 01 00 00  00 00  0c 00  00"},
    {"FACILITY_CONF_PowerSave",
     [](BtMsgRecord* r) { BtMsg_FACILITY_CONF_PowerSave(r, kAppl, kMsg, kPlci, 0); },
     "11 00 11 00 80 81 03 02  01 01 00 00  00 00  0d 00  00"},
    {"FACILITY_CONF_ReadLocalStatistic",
     [](BtMsgRecord* r) {
         // The parameter length is 4 for RemoteSLCI, 44 for the values and 5 for the name: 53, or
         // 35. With 12 header bytes, Info, the selector and the length byte itself the message has
         // 70 bytes, or 46.
         BtMsg_FACILITY_CONF_ReadLocalStatistic(r, kAppl, kMsg, kPlci, 0, Statistics());
     },
     "46 00 11 00 80 81 03 02  01 01 00 00  00 00  10 00  35 01 02 00 00 " STATS_VALUES
     " 04 4e 61 6d 65"},
    {"FACILITY_CONF_ReadRemoteStatistic",
     [](BtMsgRecord* r) { BtMsg_FACILITY_CONF_ReadRemoteStatistic(r, kAppl, kMsg, kPlci, 0); },
     "11 00 11 00 80 81 03 02  01 01 00 00  00 00  18 00  00"},
    {"FACILITY_CONF_ProfileConnect",
     [](BtMsgRecord* r) { BtMsg_FACILITY_CONF_ProfileConnect(r, kAppl, kMsg, kPlci, 0, 0x301); },
     "15 00 11 00 80 81 03 02  01 01 00 00  00 00  19 00  04 01 03 00 00"},
    {"FACILITY_CONF_ProfileDisconnect",
     [](BtMsgRecord* r) { BtMsg_FACILITY_CONF_ProfileDisconnect(r, kAppl, kMsg, kPlci, 0); },
     "11 00 11 00 80 81 03 02  01 01 00 00  00 00  1a 00  00"},
    {"FACILITY_CONF_ProfileNameList",
     [](BtMsgRecord* r) {
         // The list is already a complete structure and is carried as it is: 05 appears once, with
         // no second length around it. This differs from the local name above, which is wrapped in
         // a parameter structure.
         BtMsg_FACILITY_CONF_ProfileNameList(r, kAppl, kMsg, kPlci, 0, kNameList.data());
     },
     "16 00 11 00 80 81 03 02  01 01 00 00  00 00  1d 00  05 01 00 00 00 00"},
    {"FACILITY_CONF_PassiveConnectMode",
     [](BtMsgRecord* r) { BtMsg_FACILITY_CONF_PassiveConnectMode(r, kAppl, kMsg, kPlci, 0); },
     "11 00 11 00 80 81 03 02  01 01 00 00  00 00  1e 00  00"},
    {"FACILITY_CONF_BasebandConnectStatus",
     [](BtMsgRecord* r) { BtMsg_FACILITY_CONF_BasebandConnectStatus(r, kAppl, kMsg, kPlci, 0); },
     "11 00 11 00 80 81 03 02  01 01 00 00  00 00  1f 00  00"},
    {"FACILITY_CONF_ProfileInformation",
     [](BtMsgRecord* r) { BtMsg_FACILITY_CONF_ProfileInformation(r, kAppl, kMsg, kPlci, 0); },
     "11 00 11 00 80 81 03 02  01 01 00 00  00 00  20 00  00"},

    // ---- FACILITY indications: address, selector, parameter structure
    {"FACILITY_IND_ProfileDependedStatus",
     [](BtMsgRecord* r) {
         BtMsg_FACILITY_IND_ProfileDependedStatus(r, kAppl, kMsg, kPlci, kStatus.data());
     },
     "1b 00 11 00 80 82 03 02  01 01 00 00  00 00  0c 01 00 00 00 02 00 00 00 03 00 00 00"},
    {"FACILITY_IND_SDPClient",
     [](BtMsgRecord* r) {
         // The value 2 and the nested data make 2 + 4 = 6 bytes. The 03 after 02 00 is the length
         // of kSdpData and not a part of the number before it.
         BtMsg_FACILITY_IND_SDPClient(r, kAppl, kMsg, kPlci, 2, kSdpData.data());
     },
     "15 00 11 00 80 82 03 02  01 01 00 00  03 00  06 02 00 03 01 02 03"},
    {"FACILITY_IND_Inquiry",
     [](BtMsgRecord* r) {
         // The length 0f is 7 bytes of address, 4 of device class and two words. 0x1234 comes out
         // as 34 12, which fixes the byte order; the last argument, 1, is the final word.
         BtMsg_FACILITY_IND_Inquiry(r, kAppl, kMsg, kPlci, kBd.data(), 0x005A020C, 0x1234, 1);
     },
     "1e 00 11 00 80 82 03 02  01 01 00 00  07 00  0f 06 11 22 33 44 55 66 0c 02 5a 00 34 12 "
     "01 00"},
    {"FACILITY_IND_InquiryStop",
     [](BtMsgRecord* r) { BtMsg_FACILITY_IND_InquiryStop(r, kAppl, kMsg, kPlci, 0); },
     "11 00 11 00 80 82 03 02  01 01 00 00  08 00  02 00 00"},
    {"FACILITY_IND_ReadRemoteName",
     [](BtMsgRecord* r) {
         BtMsg_FACILITY_IND_ReadRemoteName(r, kAppl, kMsg, kPlci, 0x102, 0, kName.data());
     },
     "1a 00 11 00 80 82 03 02  01 01 00 00  0a 00  0b 02 01 00 00 00 00 04 4e 61 6d 65"},
    {"FACILITY_IND_ReadRemoteFeatures",
     [](BtMsgRecord* r) {
         // All four bytes of 0xFFFEFDFC differ, so fc fd fe ff proves the order of a full 32-bit
         // value. The word of zeros before it is the 0 passed after 0x102; together they make 4 +
         // 2 + 4 + 4 = 14, or 0e.
         BtMsg_FACILITY_IND_ReadRemoteFeatures(r, kAppl, kMsg, kPlci, 0x102, 0, 0xFFFEFDFC, 1);
     },
     "1d 00 11 00 80 82 03 02  01 01 00 00  0b 00  0e 02 01 00 00 00 00 fc fd fe ff 01 00 00 00"},
    {"FACILITY_IND_ReadRemoteVersion",
     [](BtMsgRecord* r) {
         BtMsg_FACILITY_IND_ReadRemoteVersion(r, kAppl, kMsg, kPlci, 0x102, 0, 3, 0x000A, 0x1234);
     },
     "1b 00 11 00 80 82 03 02  01 01 00 00  0c 00  0c 02 01 00 00 00 00 03 00 0a 00 34 12"},
    {"FACILITY_IND_RequestPIN",
     [](BtMsgRecord* r) {
         // The 0 is coded as a word and 0x1234 as four bytes, giving 00 00 34 12 00 00 after the
         // address. No PIN is carried in this direction; it appears in the
         // FACILITY_RESP_RequestPIN entry.
         BtMsg_FACILITY_IND_RequestPIN(r, kAppl, kMsg, kPlci, kBd.data(), 0, 0x1234);
     },
     "1c 00 11 00 80 82 03 02  01 01 00 00  13 00  0d 06 11 22 33 44 55 66 00 00 34 12 00 00"},
    {"FACILITY_IND_NotifyLinkKey",
     [](BtMsgRecord* r) {
         BtMsg_FACILITY_IND_NotifyLinkKey(r, kAppl, kMsg, kPlci, kBd.data(), kLinkKey.data());
     },
     "27 00 11 00 80 82 03 02  01 01 00 00  14 00  18 06 11 22 33 44 55 66 10 00 01 02 03 04 05 "
     "06 07 08 09 0a 0b 0c 0d 0e 0f"},
    {"FACILITY_IND_ReadRemoteStatistic",
     [](BtMsgRecord* r) {
         // Compared with the confirmation, the 0 passed for Info sits inside the parameter
         // structure, after RemoteSLCI, and not in front of the selector. The structure grows by
         // two to 55, or 37, while the message stays at 70 bytes.
         BtMsg_FACILITY_IND_ReadRemoteStatistic(r, kAppl, kMsg, kPlci, 0, Statistics());
     },
     "46 00 11 00 80 82 03 02  01 01 00 00  18 00  37 01 02 00 00 00 00 " STATS_VALUES
     " 04 4e 61 6d 65"},
    {"FACILITY_IND_ProfileConnect",
     [](BtMsgRecord* r) {
         // The order of the arguments is not the order on the wire. 0x301 is passed next to last
         // but coded first, and kRemoteName is passed after kName but coded before it. The sum 4 +
         // 2 + 4 + 7 + 4 + 5 + 4 gives 30, or 1e.
         BtMsg_FACILITY_IND_ProfileConnect(r, kAppl, kMsg, kPlci, 3, kProfileName.data(),
                                           kBd.data(), kName.data(), kRemoteName.data(), 0x301,
                                           0x005A020C);
     },
     "2d 00 11 00 80 82 03 02  01 01 00 00  19 00  1e 01 03 00 00 03 00 03 50 41 4e 06 11 22 33 "
     "44 55 66 03 4e 41 50 04 4e 61 6d 65 0c 02 5a 00"},
    {"FACILITY_IND_ProfileDisconnect",
     [](BtMsgRecord* r) {
         // Here too 0x301 is the last argument but is coded second, right after the word 0x3003.
         // The name bytes of the device do not occur in this message: after the address comes
         // kRemoteName alone, for a structure of 23 bytes, or 17.
         BtMsg_FACILITY_IND_ProfileDisconnect(r, kAppl, kMsg, kPlci, 0x3003, 3, kProfileName.data(),
                                              kBd.data(), kRemoteName.data(), 0x301);
     },
     "26 00 11 00 80 82 03 02  01 01 00 00  1a 00  17 03 30 01 03 00 00 03 00 03 50 41 4e 06 11 "
     "22 33 44 55 66 03 4e 41 50"},
    {"FACILITY_IND_ConnectToProfileRequest",
     [](BtMsgRecord* r) {
         BtMsg_FACILITY_IND_ConnectToProfileRequest(r, kAppl, kMsg, kPlci, 1, kName.data(),
                                                    kBd.data(), kProfileName.data());
     },
     "21 00 11 00 80 82 03 02  01 01 00 00  1b 00  12 01 00 04 4e 61 6d 65 06 11 22 33 44 55 66 "
     "03 50 41 4e"},
    {"FACILITY_IND_DisconnectFromProfileRequest",
     [](BtMsgRecord* r) {
         BtMsg_FACILITY_IND_DisconnectFromProfileRequest(r, kAppl, kMsg, kPlci, kNcci);
     },
     "13 00 11 00 80 82 03 02  01 01 00 00  1c 00  04 01 01 01 00"},
    {"FACILITY_IND_ProfileNameList",
     [](BtMsgRecord* r) {
         BtMsg_FACILITY_IND_ProfileNameList(r, kAppl, kMsg, kPlci, kNameList.data());
     },
     "14 00 11 00 80 82 03 02  01 01 00 00  1d 00  05 01 00 00 00 00"},
    {"FACILITY_IND_PassiveConnectMode",
     [](BtMsgRecord* r) {
         BtMsg_FACILITY_IND_PassiveConnectMode(r, kAppl, kMsg, kPlci, 3, kBd.data());
     },
     "18 00 11 00 80 82 03 02  01 01 00 00  1e 00  09 03 00 06 11 22 33 44 55 66"},
    {"FACILITY_IND_BasebandConnectStatus",
     [](BtMsgRecord* r) {
         // The structure is 27, or 39 bytes: Reason 2, address 7, AuthMode 4, AuthReason 2 and six
         // values of 4. AuthReason shows up as 02 00 directly followed by 03, so coding it with
         // four bytes would fail here.
         BtMsg_FACILITY_IND_BasebandConnectStatus(r, kAppl, kMsg, kPlci, Baseband());
     },
     "36 00 11 00 80 82 03 02  01 01 00 00  1f 00  27 13 00 06 11 22 33 44 55 66 01 00 00 00 "
     "02 00 03 00 00 00 04 00 00 00 05 00 00 00 06 00 00 00 07 00 00 00 08 00 00 00"},
    {"FACILITY_IND_ProfileInformation",
     [](BtMsgRecord* r) { BtMsg_FACILITY_IND_ProfileInformation(r, kAppl, kMsg, kPlci, nullptr); },
     "0f 00 11 00 80 82 03 02  01 01 00 00  20 00  00"},
};

// The application's side: requests and responses.
const Bytes kPin = Struct("0000");  // 04 30 30 30 30

// These entries are coded by the same record type and checked by the same tests as kGolden. They
// include messages that are a bare header of twelve bytes, such as CONNECT_ACTIVE_RESP with the
// length 0c.
const Golden kRequestGolden[] = {
    {"CONNECT_REQ",
     [](BtMsgRecord* r) {
         // The Service Description is 18, or 24 bytes: three words, of which the third is the
         // profile 3, then an HCI configuration of 0e (14) bytes plus its length, then three empty
         // structs. The second 0 in the call keeps the HCI configuration in; the test for left-out
         // parameters passes 1 there and gets a single zero byte instead.
         BtMsg_CONNECT_REQ(r, kAppl, kMsg, kController, kBd.data(), kProfileName.data(), 0, 0, 3);
     },
     "38 00 11 00 02 80 03 02 01 00 00 00 00 00 06 11 22 33 44 55 66 00 03 50 41 4e 00 18 00 00 00 "
     "00 03 00 0e 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
    {"CONNECT_B3_REQ", [](BtMsgRecord* r) { BtMsg_CONNECT_B3_REQ(r, kAppl, kMsg, kPlci); },
     "0d 00 11 00 82 80 03 02 01 01 00 00 00"},
    {"DATA_B3_REQ",
     [](BtMsgRecord* r) { BtMsg_DATA_B3_REQ(r, kAppl, kMsg, kNcci, 0x12345678, 0x100, 7); },
     "16 00 11 00 86 80 03 02 01 01 01 00 78 56 34 12 00 01 07 00 00 00"},
    {"DISCONNECT_B3_REQ", [](BtMsgRecord* r) { BtMsg_DISCONNECT_B3_REQ(r, kAppl, kMsg, kNcci); },
     "0d 00 11 00 84 80 03 02 01 01 01 00 00"},
    {"DISCONNECT_REQ", [](BtMsgRecord* r) { BtMsg_DISCONNECT_REQ(r, kAppl, kMsg, kPlci, 1); },
     "14 00 11 00 04 80 03 02 01 01 00 00 07 02 01 00 00 00 00 00"},
    {"LISTEN_REQ",
     [](BtMsgRecord* r) {
         // The three masks are coded as four bytes each, so 0x1F00 becomes 00 1f 00 00. The name
         // follows as a plain struct, and the final 2 becomes a structure of its own, 02 02 00.
         // Together that is 12 + 12 + 5 + 3 = 32, or 20.
         BtMsg_LISTEN_REQ(r, kAppl, kMsg, kController, 0x1F00, 0x4000, 0x2, kName.data(), 2);
     },
     "20 00 11 00 05 80 03 02 01 00 00 00 00 1f 00 00 00 40 00 00 02 00 00 00 04 4e 61 6d 65 02 02 "
     "00"},
    {"MANUFACTURER_REQ",
     [](BtMsgRecord* r) {
         BtMsg_MANUFACTURER_REQ(r, kAppl, kMsg, kController, 0x11223344, 1, 2, kManuData.data());
     },
     "1b 00 11 00 ff 80 03 02 01 00 00 00 44 33 22 11 01 00 00 00 02 00 00 00 02 aa bb"},
    {"RESET_B3_REQ", [](BtMsgRecord* r) { BtMsg_RESET_B3_REQ(r, kAppl, kMsg, kNcci); },
     "0d 00 11 00 87 80 03 02 01 01 01 00 00"},
    {"CONNECT_RESP", [](BtMsgRecord* r) { BtMsg_CONNECT_RESP(r, kAppl, kMsg, kPlci, 3, 0, 1, 5); },
     "1d 00 11 00 02 83 03 02 01 01 00 00 03 00 0a 00 00 00 00 05 00 00 00 00 00 00 00 00 00"},
    {"CONNECT_ACTIVE_RESP",
     [](BtMsgRecord* r) { BtMsg_CONNECT_ACTIVE_RESP(r, kAppl, kMsg, kPlci); },
     "0c 00 11 00 03 83 03 02 01 01 00 00"},
    {"CONNECT_B3_ACTIVE_RESP",
     [](BtMsgRecord* r) { BtMsg_CONNECT_B3_ACTIVE_RESP(r, kAppl, kMsg, kNcci); },
     "0c 00 11 00 83 83 03 02 01 01 01 00"},
    {"CONNECT_B3_RESP", [](BtMsgRecord* r) { BtMsg_CONNECT_B3_RESP(r, kAppl, kMsg, kNcci); },
     "0f 00 11 00 82 83 03 02 01 01 01 00 00 00 00"},
    {"DATA_B3_RESP", [](BtMsgRecord* r) { BtMsg_DATA_B3_RESP(r, kAppl, kMsg, kNcci, 7); },
     "0e 00 11 00 86 83 03 02 01 01 01 00 07 00"},
    {"DISCONNECT_B3_RESP", [](BtMsgRecord* r) { BtMsg_DISCONNECT_B3_RESP(r, kAppl, kMsg, kNcci); },
     "0c 00 11 00 84 83 03 02 01 01 01 00"},
    {"DISCONNECT_RESP", [](BtMsgRecord* r) { BtMsg_DISCONNECT_RESP(r, kAppl, kMsg, kPlci); },
     "0c 00 11 00 04 83 03 02 01 01 00 00"},
    {"MANUFACTURER_RESP",
     [](BtMsgRecord* r) {
         BtMsg_MANUFACTURER_RESP(r, kAppl, kMsg, kController, 0x11223344, 1, 2, kManuData.data());
     },
     "1b 00 11 00 ff 83 03 02 01 00 00 00 44 33 22 11 01 00 00 00 02 00 00 00 02 aa bb"},
    {"RESET_B3_RESP", [](BtMsgRecord* r) { BtMsg_RESET_B3_RESP(r, kAppl, kMsg, kNcci); },
     "0c 00 11 00 87 83 03 02 01 01 01 00"},
    // ---- FACILITY requests
    {"FACILITY_REQ_ProfileDependedStatus",
     [](BtMsgRecord* r) {
         BtMsg_FACILITY_REQ_ProfileDependedStatus(r, kAppl, kMsg, kPlci, kStatus.data());
     },
     "1b 00 11 00 80 80 03 02 01 01 00 00 00 00 0c 01 00 00 00 02 00 00 00 03 00 00 00"},
    {"FACILITY_REQ_HCIGeneric",
     [](BtMsgRecord* r) {
         // The parameter structure equals that of the confirmation, but a request has no Info
         // word, so the message is 20 bytes (14) where the confirmation has 22 (16).
         BtMsg_FACILITY_REQ_HCIGeneric(r, kAppl, kMsg, kPlci, 0x0c03, kSequence.data());
     },
     "14 00 11 00 80 80 03 02 01 01 00 00 02 00 05 03 0c 02 01 02"},
    {"FACILITY_REQ_SDPClient",
     [](BtMsgRecord* r) { BtMsg_FACILITY_REQ_SDPClient(r, kAppl, kMsg, kPlci, 0x1101); },
     "11 00 11 00 80 80 03 02 01 01 00 00 03 00 02 01 11"},
    {"FACILITY_REQ_SDPServer",
     [](BtMsgRecord* r) { BtMsg_FACILITY_REQ_SDPServer(r, kAppl, kMsg, kController, 1, 3, 1); },
     "14 00 11 00 80 80 03 02 01 00 00 00 04 00 05 01 00 03 00 00"},
    {"FACILITY_REQ_ScanConfiguration",
     [](BtMsgRecord* r) {
         // The arguments 0 and 1 keep the first scan configuration and leave out the second. The
         // kept one codes as 06 and three words, the other as a single zero byte, which makes the
         // outer length 7 + 1 = 8.
         BtMsg_FACILITY_REQ_ScanConfiguration(r, kAppl, kMsg, kController, 0, 1);
         // The builder takes no scan values, so they are set in the record afterwards. Setting
         // them before the call would not do, since the builder prepares the record itself.
         r->FacDepParams.ScanConfiguration.PageScanConfig.PageScanEnable = 1;
         r->FacDepParams.ScanConfiguration.PageScanConfig.PageScanInterval = 0x800;
         r->FacDepParams.ScanConfiguration.PageScanConfig.PageScanWindow = 0x12;
     },
     "17 00 11 00 80 80 03 02 01 00 00 00 05 00 08 06 01 00 00 08 12 00 00"},
    {"FACILITY_REQ_Inquiry",
     [](BtMsgRecord* r) { BtMsg_FACILITY_REQ_Inquiry(r, kAppl, kMsg, kController, 8, 10); },
     "13 00 11 00 80 80 03 02 01 00 00 00 07 00 04 08 00 0a 00"},
    {"FACILITY_REQ_InquiryStop",
     [](BtMsgRecord* r) { BtMsg_FACILITY_REQ_InquiryStop(r, kAppl, kMsg, kController); },
     "0f 00 11 00 80 80 03 02 01 00 00 00 08 00 00"},
    {"FACILITY_REQ_ChangeLocalName",
     [](BtMsgRecord* r) {
         BtMsg_FACILITY_REQ_ChangeLocalName(r, kAppl, kMsg, kController, kName.data(), 0x5A020C);
     },
     "18 00 11 00 80 80 03 02 01 00 00 00 09 00 09 04 4e 61 6d 65 0c 02 5a 00"},
    {"FACILITY_REQ_ReadRemoteName",
     [](BtMsgRecord* r) {
         // kPlci is the third value passed but the first coded, ahead of 0x1234 and 1. The remote
         // name adds no bytes to the message: 4 + 2 + 2 accounts for the whole length of 08.
         BtMsg_FACILITY_REQ_ReadRemoteName(r, kAppl, kMsg, kController, 0x1234, 1, kPlci,
                                           kRemoteName.data());
     },
     "17 00 11 00 80 80 03 02 01 00 00 00 0a 00 08 01 01 00 00 34 12 01 00"},
    {"FACILITY_REQ_ReadRemoteFeatures",
     [](BtMsgRecord* r) {
         BtMsg_FACILITY_REQ_ReadRemoteFeatures(r, kAppl, kMsg, kController, kPlci);
     },
     "13 00 11 00 80 80 03 02 01 00 00 00 0b 00 04 01 01 00 00"},
    {"FACILITY_REQ_ReadRemoteVersion",
     [](BtMsgRecord* r) {
         BtMsg_FACILITY_REQ_ReadRemoteVersion(r, kAppl, kMsg, kController, kPlci);
     },
     "13 00 11 00 80 80 03 02 01 00 00 00 0c 00 04 01 01 00 00"},
    {"FACILITY_REQ_PowerSave",
     [](BtMsgRecord* r) { BtMsg_FACILITY_REQ_PowerSave(r, kAppl, kMsg, kPlci); },
     "0f 00 11 00 80 80 03 02 01 01 00 00 0d 00 00"},
    {"FACILITY_REQ_ReadLocalStatistic",
     [](BtMsgRecord* r) {
         BtMsg_FACILITY_REQ_ReadLocalStatistic(r, kAppl, kMsg, kController, 0x201);
     },
     "13 00 11 00 80 80 03 02 01 00 00 00 10 00 04 01 02 00 00"},
    {"FACILITY_REQ_ReadRemoteStatistic",
     [](BtMsgRecord* r) {
         BtMsg_FACILITY_REQ_ReadRemoteStatistic(r, kAppl, kMsg, kController, 0x201);
     },
     "13 00 11 00 80 80 03 02 01 00 00 00 18 00 04 01 02 00 00"},
    {"FACILITY_REQ_ProfileConnect",
     [](BtMsgRecord* r) {
         // The four parts follow each other in argument order here: 2 + 4 + 7 + 4 = 17, or 11. The
         // request has neither the 0x301 nor the device class that the matching indication
         // carries.
         BtMsg_FACILITY_REQ_ProfileConnect(r, kAppl, kMsg, kPlci, 3, kProfileName.data(),
                                           kBd.data(), kRemoteName.data());
     },
     "20 00 11 00 80 80 03 02 01 01 00 00 19 00 11 03 00 03 50 41 4e 06 11 22 33 44 55 66 03 4e 41 "
     "50"},
    {"FACILITY_REQ_ProfileDisconnect",
     [](BtMsgRecord* r) { BtMsg_FACILITY_REQ_ProfileDisconnect(r, kAppl, kMsg, kPlci, 0x201); },
     "13 00 11 00 80 80 03 02 01 01 00 00 1a 00 04 01 02 00 00"},
    {"FACILITY_REQ_ProfileNameList",
     [](BtMsgRecord* r) {
         BtMsg_FACILITY_REQ_ProfileNameList(r, kAppl, kMsg, kPlci, kNameList.data());
     },
     "14 00 11 00 80 80 03 02 01 01 00 00 1d 00 05 01 00 00 00 00"},
    {"FACILITY_REQ_PassiveConnectMode",
     [](BtMsgRecord* r) {
         // The high half of 0xABCD0001 does not reach the message: the value is coded as 01 00 00
         // 00, four bytes wide but holding the low 16 bits alone. The high half is set in the
         // argument so that the entry notices if this changes.
         BtMsg_FACILITY_REQ_PassiveConnectMode(r, kAppl, kMsg, kPlci, 3, 0xABCD0001);
     },
     "15 00 11 00 80 80 03 02 01 01 00 00 1e 00 06 03 00 01 00 00 00"},
    {"FACILITY_REQ_BasebandConnectStatus",
     [](BtMsgRecord* r) { BtMsg_FACILITY_REQ_BasebandConnectStatus(r, kAppl, kMsg, kPlci); },
     "0f 00 11 00 80 80 03 02 01 01 00 00 1f 00 00"},
    {"FACILITY_REQ_ProfileInformation",
     [](BtMsgRecord* r) { BtMsg_FACILITY_REQ_ProfileInformation(r, kAppl, kMsg, kPlci, nullptr); },
     "0f 00 11 00 80 80 03 02 01 01 00 00 20 00 00"},
    // ---- FACILITY responses
    {"FACILITY_RESP_RequestPIN",
     [](BtMsgRecord* r) {
         // The PIN stands between the profile word and the four-byte handle 0x77, with its own
         // length 04 and the digits as text (30 is the character 0). The length 14 is 7 + 2 + 5 +
         // 4 + 2 = 20.
         BtMsg_FACILITY_RESP_RequestPIN(r, kAppl, kMsg, kController, kBd.data(), 3, kPin.data(),
                                        0x77, 0);
     },
     "23 00 11 00 80 83 03 02 01 00 00 00 13 00 14 06 11 22 33 44 55 66 03 00 04 30 30 30 30 77 00 "
     "00 00 00 00"},
    {"FACILITY_RESP_ConnectToProfileRequest",
     [](BtMsgRecord* r) {
         BtMsg_FACILITY_RESP_ConnectToProfileRequest(r, kAppl, kMsg, kController, 3,
                                                     kProfileName.data(), 0x670B);
     },
     "17 00 11 00 80 83 03 02 01 00 00 00 1b 00 08 03 00 03 50 41 4e 0b 67"},
    {"FACILITY_RESP_PassiveConnectMode",
     [](BtMsgRecord* r) {
         // 0x10003 does not fit in 16 bits and is coded as 03 00, so the entry also records that
         // the upper part is dropped. The remaining bytes are the address and the word 0, for a
         // length of 2 + 7 + 2 = 11, or 0b.
         BtMsg_FACILITY_RESP_PassiveConnectMode(r, kAppl, kMsg, kController, 0x10003, kBd.data(),
                                                0);
     },
     "1a 00 11 00 80 83 03 02 01 00 00 00 1e 00 0b 03 00 06 11 22 33 44 55 66 00 00"},
    {"FACILITY_RESP_NotifyLinkKey",
     [](BtMsgRecord* r) { BtMsg_FACILITY_RESP_NotifyLinkKey(r, kAppl, kMsg, kController); },
     "0f 00 11 00 80 83 03 02 01 00 00 00 14 00 00"},
    {"FACILITY_RESP_ProfileConnect",
     [](BtMsgRecord* r) { BtMsg_FACILITY_RESP_ProfileConnect(r, kAppl, kMsg, kController); },
     "0f 00 11 00 80 83 03 02 01 00 00 00 19 00 00"},
};

// Both families, stack side first.
template <typename Visit>
void ForEachGolden(Visit visit) {
    for (const Golden& g : kGolden) {
        visit(g);
    }
    for (const Golden& g : kRequestGolden) {
        visit(g);
    }
}

// Checks the way from arguments to bytes. A mismatch is reported under the builder's name and the
// walk goes on, so one run lists all entries that differ.
TEST(BtMsgBuilders, EachBuilderCodesItsGoldenBytes) {
    ForEachGolden([](const Golden& g) {
        // Nothing is set in the record before the builder runs, so preparing it is part of what
        // the builder is tested for.
        BtMsgRecord r;
        g.build(&r);
        // The expected text goes through Hex and ToHex to bring it into the same spacing as the
        // encoder's output; the double spaces in the tables would otherwise count as differences.
        EXPECT_EQ(ToHex(MustEncode(r)), ToHex(Hex(g.bytes))) << g.builder;
    });
}

// Checks the opposite way, from bytes to fields. Together with the test above, this catches a
// field that the encoder and the decoder place differently.
TEST(BtMsgBuilders, EachGoldenMessageDecodesToTheBuildersFields) {
    ForEachGolden([](const Golden& g) {
        BtMsgRecord built;
        g.build(&built);
        Exact m(Hex(g.bytes));
        BtMsgRecord decoded;
        // A fatal assertion returns from the lambda, not from the test: the comparisons for this
        // entry are skipped, as a failed decode leaves nothing useful to compare, and the next
        // entry is still visited.
        ASSERT_EQ(m.Decode(&decoded), BT_INFO_SUCCESS) << g.builder;
        EXPECT_EQ(Fields(decoded), Fields(built)) << g.builder;
        // Info is compared for messages that do not carry it as well, so the builder and the
        // decoder must leave the same value there.
        EXPECT_EQ(decoded.Info, built.Info) << g.builder;
        // Encoding the decoded record again has to give back the same bytes, which would show a
        // difference that the field comparison does not cover.
        EXPECT_EQ(ToHex(MustEncode(decoded)), ToHex(Hex(g.bytes))) << g.builder;
    });
}

TEST(BtMsgBuilders, EmptyStructArgumentsLeaveTheFieldNull) {
    // The long form of a struct length is ff followed by a 16-bit count, so ff 00 00 is a struct
    // of length zero, just like the single byte 00. Both spellings have to be treated as empty,
    // and the test mixes them on purpose.
    const Bytes long_empty = Hex("ff 00 00");
    const Bytes short_empty = Hex("00");
    BtMsgRecord r;
    BtMsg_CONNECT_ACTIVE_IND(&r, kAppl, kMsg, kPlci, long_empty.data(), short_empty.data(),
                             long_empty.data(), 0);
    EXPECT_EQ(r.ConnectActiveInd.ConnectedDevice.BdAddress, nullptr);
    EXPECT_EQ(r.ConnectActiveInd.ConnectedDevice.DeviceName, nullptr);
    EXPECT_EQ(r.ConnectActiveInd.ConnectedProfileName, nullptr);
    // Each is coded as a single zero byte, inside the present Connected Device too.
    EXPECT_EQ(ToHex(MustEncode(r)), "14 00 11 00 03 82 03 02 01 01 00 00 02 00 00 00 00 02 00 00");
}

TEST(BtMsgBuilders, ConnectIndWithoutNamesStillCodesBothNestedStructures) {
    BtMsgRecord r;
    // The names are null here, not empty structs as in the test before. The address is given, so
    // the device structure is 08: 7 bytes of address plus one zero byte for the missing name. The
    // service structure keeps its 8 bytes although two of its three values are 0.
    BtMsg_CONNECT_IND(&r, kAppl, kMsg, kPlci, kBd.data(), nullptr, nullptr, 1, 0, 0);
    EXPECT_EQ(ToHex(MustEncode(r)),
              ToHex(Hex("27 00 11 00 02 82 03 02  01 01 00 00  00 00  00  "
                        "08 06 11 22 33 44 55 66 00  00  00  08 01 00 00 00 00 00 00 00  "
                        "00  00  00  00")));
}

TEST(BtMsgBuilders, ARawIndicationWithAnEmptyParameterCodesAnEmptyStructure) {
    BtMsgRecord r;
    const Bytes empty = Hex("ff 00 00");
    BtMsg_FACILITY_IND_ProfileNameList(&r, kAppl, kMsg, kPlci, empty.data());
    // The parameter of this function is stored as a pointer to a whole structure. An empty one
    // must become null, or its three-byte spelling would be copied and the message would be 17
    // bytes long and not 15.
    EXPECT_EQ(r.FacilityIndParam, nullptr);
    EXPECT_EQ(ToHex(MustEncode(r)), "0f 00 11 00 80 82 03 02 01 01 00 00 1d 00 00");
    // The same record is used again, now with a null argument, and has to give the same single
    // zero byte. Just the selector differs, 00 in place of 1d.
    BtMsg_FACILITY_IND_ProfileDependedStatus(&r, kAppl, kMsg, kPlci, nullptr);
    EXPECT_EQ(ToHex(MustEncode(r)), "0f 00 11 00 80 82 03 02 01 01 00 00 00 00 00");
}

TEST(BtMsgBuilders, FacilityBuildersSetTheSelectorAndConfirmationsTheInfo) {
    BtMsgRecord r;
    // 0x3002 is a non-zero Info so that its storage can be seen here, and so that a leftover would
    // be noticed when the record is built a second time below.
    BtMsg_FACILITY_CONF_PassiveConnectMode(&r, kAppl, kMsg, kPlci, 0x3002);
    EXPECT_EQ(r.Command, BT_FACILITY);
    EXPECT_EQ(r.Subcommand, BT_CONF);
    EXPECT_EQ(r.FacilitySelector, BT_FAC_PASSIVE_CONNECT_MODE);
    EXPECT_EQ(r.Info, 0x3002);
    // Empty is 0 even though this confirmation's parameter codes as a single zero byte in kGolden,
    // so that zero byte does not depend on this mark.
    EXPECT_EQ(r.FacDepParams.Empty, 0u);
    BtMsg_FACILITY_IND_Inquiry(&r, kAppl, kMsg, kPlci, nullptr, 0, 0, 0);
    EXPECT_EQ(r.Subcommand, BT_IND);
    EXPECT_EQ(r.FacilitySelector, BT_FAC_INQUIRY);
    // The record still held 0x3002 from the confirmation, so 0 here shows that a builder clears
    // what an earlier message left behind.
    EXPECT_EQ(r.Info, 0);
}

TEST(BtMsgBuilders, EmptyOrLeftOutParametersOfRequestsCodeAsEmptyStructures) {
    const Bytes long_empty = Hex("ff 00 00");
    BtMsgRecord r;
    // An empty Destination Device and a left-out HCI Configuration inside a present Service
    // Description.
    BtMsg_CONNECT_REQ(&r, kAppl, kMsg, kController, long_empty.data(), nullptr, 0, 1, 3);
    // The destination was passed as ff 00 00. The record must hold null, as it does for the
    // indication builders.
    EXPECT_EQ(r.ConnectReq.DestinationDevice, nullptr);
    // The Service Description shrinks from 24 bytes to 10 (0a): three words, one zero byte for the
    // left-out HCI configuration and three empty structs. The profile 3 is still coded, so leaving
    // out the inner part does not drop the outer one.
    EXPECT_EQ(ToHex(MustEncode(r)),
              ToHex(Hex("21 00 11 00 02 80 03 02  01 00 00 00  00 00  00  00  00  00  "
                        "0a 00 00 00 00 03 00 00 00 00 00  00  00  00  00")));
    // Both scan configurations kept: each is coded with its three words.
    BtMsg_FACILITY_REQ_ScanConfiguration(&r, kAppl, kMsg, kController, 0, 0);
    // The outer length is 0e, twice 7 bytes. The words are all zero although the record was used
    // for a CONNECT_REQ just before, so the builder has to reset the record before the parameters
    // are set. A present configuration of zeros takes 7 bytes, a left-out one takes 1.
    EXPECT_EQ(ToHex(MustEncode(r)), ToHex(Hex("1d 00 11 00 80 80 03 02  01 00 00 00  05 00  "
                                              "0e 06 00 00 00 00 00 00 06 00 00 00 00 00 00")));
    // A left-out SDP Server Parameter.
    BtMsg_FACILITY_REQ_SDPServer(&r, kAppl, kMsg, kController, 1, 5, 1);
    // The last argument leaves out the nested parameter alone; the profile next to it is still
    // stored.
    EXPECT_EQ(r.FacDepParams.SdpServer.Profile, 5);
}

TEST(BtMsgBuilders, FacilityRequestsAndResponsesReportTheSelectorCheck) {
    BtMsgRecord r;
    // The facility request and response builders return a status, which the lambdas in the tables
    // ignore. A result of 0 goes with a record that has been filled, as the two checks below
    // confirm.
    EXPECT_EQ(BtMsg_FACILITY_REQ_Inquiry(&r, kAppl, kMsg, kController, 8, 0), 0);
    EXPECT_EQ(r.Subcommand, BT_REQ);
    EXPECT_EQ(r.FacilitySelector, BT_FAC_INQUIRY);
    EXPECT_EQ(BtMsg_FACILITY_RESP_BasebandConnectStatus(&r, kAppl, kMsg, kController), 0);
    EXPECT_EQ(r.Subcommand, BT_RESP);
    EXPECT_EQ(r.FacilitySelector, BT_FAC_BASEBAND_CONNECT_STATUS);
    EXPECT_EQ(BtMsg_StartUp(), 0);
}

}  // namespace
}  // namespace btmsg_test

#undef STATS_VALUES

// Error texts of stack info codes: the families and their borders, the untranslated form
// outside them, and the HCI statuses against the names tshark gives them.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "client/ErrorText.h"
#include "client/tests/text_fixture.h"

namespace client_test {
namespace {

// One code with what is expected of it. The id is compared only for codes from kFirstFamilyCode up
// to, but not including, kEndOfFamilies; outside that range the 0 in the table is not looked at. A
// null english leaves the text unchecked.
struct CodeCase {
    DWORD code;
    UiTextId id;
    const char* english;
};

// The ids run on from one family to the next: 0x6413 is 236 + 0x13 = 255, and 0x6500 takes 278
// right after the 277 of 0x6429. A gap inside a family has id 0 and reads "Unknown error!", while
// a code outside the families reads "Unknown Error", with a capital E and no exclamation mark. The
// two forms must stay distinct.
TEST_F(TextTableTest, FamiliesAndTheirBorders) {
    const CodeCase cases[] = {
        {0x0000, 0, "Unknown Error (0x0)"},
        {0x1234, 0, "Unknown Error (0x1234)"},
        {0x63FF, 0, "Unknown Error (0x63ff)"},
        {0x6400, 236, "No error. (0x6400)"},
        {0x6413, 255, "Connect aborted by the remote site (0x6413)"},
        {0x6429, 277, "Pairing with unit key not supported (0x6429)"},
        {0x642A, 0, "Unknown error! (0x642a)"},
        {0x64FF, 0, "Unknown error! (0x64ff)"},
        {0x6500, 278, "No error (0x6500)"},
        {0x6505, 283, "QoS failure (0x6505)"},
        {0x6506, 0, "Unknown error! (0x6506)"},
        {0x65FF, 0, "Unknown error! (0x65ff)"},
        {0x6600, 284, "No error (0x6600)"},
        {0x6605, 289, nullptr},
        {0x6606, 0, "Unknown error! (0x6606)"},
        {0x66FE, 0, "Unknown error! (0x66fe)"},
        {0x66FF, 290, "L2CAP error (0x66ff)"},
        {0x6700, 291, "No error (0x6700)"},
        {0x670C, 303, "Profile reject connect signalization because service not available (0x670c)"},
        {0x670D, 0, "Unknown error! (0x670d)"},
        {0x67FF, 304, "Unknown error (0x67ff)"},
        {0x6800, 305, "No error (0x6800)"},
        {0x680C, 317, "HCI profile mode (0x680c)"},
        {0x680D, 0, "Unknown error! (0x680d)"},
        {0x68FF, 318, "Unknown error (0x68ff)"},
        {0x6900, 0, "Unknown Error (0x6900)"},
        {0x16400, 0, "Unknown Error (0x16400)"},
    };
    auto table = Table(LanguageCode::English);
    // The case 0x16400 has 0x6400 in its low 16 bits, so a lookup that cut the code to a word
    // would answer "No error." and fail here.
    for (const CodeCase& c : cases) {
        // TextIdOf is asked only about codes in the family range; the others are checked through
        // their final text alone.
        if (c.code >= CErrorText::kFirstFamilyCode && c.code < CErrorText::kEndOfFamilies) {
            EXPECT_EQ(CErrorText::TextIdOf(c.code), c.id) << std::hex << c.code;
        }
        // 0x6605 has no text in the table, so its id 289 is all that is checked for it.
        if (c.english != nullptr) {
            // The CErrorText temporary lives to the end of the comparison, so the text is read
            // while its object still exists.
            EXPECT_STREQ(CErrorText(table.get()).GetErrorText(c.code), c.english) << std::hex << c.code;
        }
    }
}

// The text for a gap inside a family is translated too, as 0x6506 shows, while 0x1234 keeps its
// English form even with a German table.
TEST_F(TextTableTest, ErrorTextsFollowTheLanguageExceptOutsideTheFamilies) {
    auto german = Table(LanguageCode::German);
    CErrorText text(german.get());
    EXPECT_STREQ(text.GetErrorText(0x6413), "Verbindung von der Gegenstelle abgebrochen (0x6413)");
    EXPECT_STREQ(text.GetErrorText(0x6506), "Ein unbekannter Fehler ist aufgetreten! (0x6506)");
    EXPECT_STREQ(text.GetErrorText(0x1234), "Unknown Error (0x1234)");
    // Id 290 belongs to 0x66FF. The table that must carry the override is made after the file is
    // written, and the code is still appended to the replaced text.
    WriteIni("[Text.ger]\nTxt290=Fehler in L2CAP\n");
    auto overridden = Table(LanguageCode::German);
    EXPECT_STREQ(CErrorText(overridden.get()).GetErrorText(0x66FF), "Fehler in L2CAP (0x66ff)");
    // Without a table even a code inside a family gets the form used outside the families.
    EXPECT_STREQ(CErrorText(nullptr).GetErrorText(0x6413), "Unknown Error (0x6413)");  // no language chosen
}

// The names tshark prints for the HCI statuses (Bluetooth Core, HCI error codes), each paired with
// the English text this client shows for it. The pairs go by name, so a text table shifted
// against the status numbers shows.
const std::map<std::string, std::string> kStatusTexts = {
    {"Success", "No error."},
    {"Unknown HCI Command", "Unknown HCI command."},
    {"Unknown Connection Identifier", "No connection to remote site"},
    {"Hardware Failure", "Hardware defect"},
    {"Page Timeout", "Remote site does not respond"},
    {"Authentication Failure", "Error during authentication"},
    {"PIN or Key Missing", "Key missing."},
    {"Memory Capacity Exceeded", "Memory full."},
    {"Connection Timeout", "Remote site does not respond"},
    {"Connection Limit Exceeded", "The maximum number of connections has been established"},
    {"Synchronous Connection Limit To A Device Exceeded",
     "The maximum number of connections to this device has been established."},
    {"ACL Connection Already Exists", "The maximum number of connections to this device has been established."},
    {"Command Disallowed", "Illegal command."},
    {"Connection Rejected due to Limited Resources",
     "Could not connect to the remote site because not enough resources were available."},
    {"Connection Rejected due To Security Reasons",
     "Could not connect to the remote site because of the security settings."},
    {"Connection Rejected due to Unacceptable BD_ADDR",
     "Host rejected because remote device is only a personal device."},
    {"Connection Accept Timeout Exceeded", "Remote site not responding"},
    {"Unsupported Feature or Parameter Value", "Feature or parameter value not supported."},
    {"Invalid HCI Command Parameters", "Invalid HCI command parameters."},
    {"Remote User Terminated Connection", "Connect aborted by the remote site"},
    {"Remote Device Terminated Connection due to Low Resources", "Connect aborted by the remote site"},
    {"Remote Device Terminated Connection due to Power Off", "Connect aborted by the remote site"},
    {"Connection Terminated by Local Host", "Connection terminated by local host."},
    {"Repeated Attempts", "Repeated attempts."},
    {"Pairing Not Allowed", "The other device does not permit pairing."},
    {"Unknown LMP PDU", "Unknown LMP PDU."},
    {"Unsupported Remote/LMP Feature", "Remote feature not supported."},
    {"SCO Offset Rejected", "SCO offset rejected."},
    {"SCO Interval Rejected", "SCO interval rejected."},
    {"SCO Air Mode Rejected", "SCO air mode rejected."},
    {"Invalid LMP/LL Parameters", "Invalid LMP parameters."},
    {"Unspecified Error", "Unspecified error."},
    {"Unsupported LMP/LL Parameter Value", "LMP parameter value not supported."},
    {"Role Change Not Allowed", "Role change not allowed"},
    {"LMP/LL Response Timeout", "Remote site not responding"},
    {"LMP Error Transaction Collision/LL Procedure Collision", "LMP error transaction collision"},
    {"LMP PDU Not Allowed", "LMP PDU not allowed"},
    {"Encryption Mode Not Acceptable", "Encryption mode not acceptable"},
    {"Link Key cannot be Changed", "Unit key used"},
    {"Requested QoS Not Supported", "QoS is not supported"},
    {"Instant Passed", "Instant passed"},
    {"Pairing with Unit Key Not Supported", "Pairing with unit key not supported"},
};

// Status number to name, as "tshark -G values" lists the HCI event status field (the error
// codes).
std::map<int, std::string> TsharkStatusNames() {
    // popen starts a shell, so it can succeed although tshark is missing; then no line matches and
    // the map stays empty. A failed popen gives the same empty map, so the caller has to check for
    // it.
    std::map<int, std::string> names;
    FILE* pipe = popen("tshark -G values 2>/dev/null", "r");
    if (pipe == nullptr) {
        return names;
    }
    char line[512];
    // The closing tab keeps out fields whose names merely begin with bthci_evt.status.
    const std::string field = "V\tbthci_evt.status\t";
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text = line;
        // Searching backwards from position 0 can match only at the start of the line, which makes
        // this a prefix test.
        if (text.rfind(field, 0) != 0) {
            continue;
        }
        // What remains is number, tab, name: "19\tRemote User Terminated Connection" gives the
        // number 19, which is status 0x13.
        text = text.substr(field.size());
        const size_t tab = text.find('\t');
        std::string name = text.substr(tab + 1);
        // fgets keeps the line end. It has to go, since the name is later looked up as an exact
        // key of kStatusTexts.
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) {
            name.pop_back();
        }
        // The field has a second, hexadecimal value list (a pending-status flag); the HCI error
        // codes are the decimal one.
        const std::string number = text.substr(0, tab);
        if (number.find_first_not_of("0123456789") == std::string::npos) {
            // emplace keeps the first name if a number is listed twice.
            names.emplace(std::stoi(number), name);
        }
    }
    pclose(pipe);
    return names;
}

TEST_F(TextTableTest, HciStatusTextsMatchTsharksNames) {
    const std::map<int, std::string> names = TsharkStatusNames();
    ASSERT_FALSE(names.empty()) << "tshark -G values gave no HCI status names";
    auto table = Table(LanguageCode::English);
    // 0x29 is the last status with a text: 0x6400 + 0x29 = 0x6429, the end of the first family.
    for (int status = 0x00; status <= 0x29; ++status) {
        // This has to stop the test before names.at below, which throws for a missing status.
        ASSERT_TRUE(names.contains(status)) << "tshark has no name for status " << status;
        const auto pair = kStatusTexts.find(names.at(status));
        ASSERT_NE(pair, kStatusTexts.end()) << "no text paired with tshark's '" << names.at(status) << "'";
        char code[16];
        // Builds the suffix the client appends: status 0x13 gives " (0x6413)", which follows the
        // paired text directly.
        std::snprintf(code, sizeof code, " (0x%x)", 0x6400 + status);
        EXPECT_EQ(CErrorText(table.get()).GetErrorText(0x6400 + static_cast<DWORD>(status)), pair->second + code)
            << "status " << status << " (" << names.at(status) << ")";
    }
}

}  // namespace
}  // namespace client_test

#pragma once
// Every record builder's record in the database, and what a search for each service class finds
// in it: for the tests that search our server with our client, and for the fuzzer.
#include <cstdint>

#include "drivers/stack/sdp/sdp_database.h"

namespace zeq::stack::test {

struct BuiltRecord {
    uint16_t serviceClass;
    const char* name;
    int64_t channel;  // -1: none
    int64_t psm;      // -1: none
};

inline constexpr BuiltRecord kBuiltRecords[] = {
    {0x1101, "Zeq Serial Port", 3, -1},       {0x1112, "Zeq Audio Gateway", 4, -1},
    {0x1103, "Zeq Dialup Networking", 5, -1}, {0x1128, "ISDN Access (CAPI)", -1, 0x1003},
    {0x1105, "OBEX Push", 6, -1},            {0x1106, "OBEX FTP", 7, -1},
    {0x1116, "Zeq NAP", -1, 0x000F},         {0x1117, "Zeq GN", -1, 0x000F},
    {0x1115, "Zeq PANU", -1, 0x000F},
};

// Builds them in the table's order; the access point is the third newest.
inline void BuildEveryRecord() {
    Sdp_AddSerialPortRecord(3, nullptr);
    Sdp_AddAudioGatewayRecord(4, nullptr);
    Sdp_AddDialupRecord(5, nullptr);
    Sdp_AddCipRecord(0x1003, nullptr);
    SdpDataElement* formats = nullptr;
    Sdp_UInt8Element(&formats, 1);
    Sdp_UInt8Element(&formats, 0xFF);
    Sdp_AddObexPushRecord(6, nullptr, formats);
    Sdp_AddObexFtpRecord(7, nullptr);
    SdpDataElement* types = nullptr;
    Sdp_UInt16Element(&types, 0x0800);
    Sdp_UInt16Element(&types, 0x0806);
    Sdp_AddPanNapRecord(0x000F, 0x0100, 0x0100, types, 1, "Zeq NAP", "Network access point", 5, 10000000);
    Sdp_AddPanGnRecord(0x000F, 0x0100, 0x0100, nullptr, 1, "Zeq GN", "Group network");
    Sdp_AddPanuRecord(0x000F, 0x0100, 0x0100, nullptr, 1, "Zeq PANU", "User");
}

}  // namespace zeq::stack::test

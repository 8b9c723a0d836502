#pragma once
// What the SDP manager finds on another machine: the searches of serial port, OBEX push and PAN
// NAP queued for one PLCI of this process's stack, each answer's first record (name, channel or
// PSM) and the SDP Profile Data built from it, and the capture of those searches as tshark reads
// it. Shared by the tests whose other machine is a second stack or a system host.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "drivers/stack/msg/plci.h"

namespace zeq::stack::test {

struct SdmFound {
    uint32_t Result = 0;
    uint32_t Count = 0;
    std::string Name;
    int64_t Channel = -1;
    int64_t Psm = -1;
    std::vector<uint8_t> ProfileData;
};

// Queues the three searches for the PLCI at once and waits (up to 40 s) for their answers, in
// the order queued: serial port, OBEX push, PAN NAP. Fails the test when they do not all come.
std::vector<SdmFound> SdmSearchAll(PlciRecord* plci);
// Whether a fresh round of the three searches finds no record any more, tried for up to 30 s.
bool SdmRecordsGone(PlciRecord* plci);

// Checks what the three searches found against the records of a server listen for serial port
// named "Test Port", OBEX push of vCard and vCalendar, and PAN NAP with IPv4 and ARP, access type
// 5, 10 Mb/s, the description "Test net" and security 1: the first free server channel (10), OBEX
// push's own (3), PAN's PSM (15), the names and the SDP Profile Data built from each.
void ExpectListenedRecords(const std::vector<SdmFound>& found);

// Checks the capture as tshark reads it: no malformed frame, the three service classes asked
// for, the name attribute asked for and the names answered.
void ExpectCleanSearchCapture(const std::string& capture, const std::vector<std::string>& names);

}  // namespace zeq::stack::test

#pragma once
// A scripted frame for the CIP core: mailboxes the test posts to, stack-device clients whose
// messages the test reads and feeds, and the CAPI core's side (application messages in, delivered
// messages and version blocks out).
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <set>
#include <vector>

#include "drivers/cip/CapiCodec.h"
#include "drivers/cip/CipFrame.h"
#include "drivers/stack/msg/btmsg.h"
#include "os/CipMailbox.h"

namespace zeq::cip::test {

using Bytes = std::vector<UCHAR>;

struct ScriptedClient {
    ULONG applId = 0;
    USHORT values[4] = {};     // the registration
    std::vector<Bytes> put;    // stack messages the core put, with a DATA_B3_REQ's data behind
    std::deque<Bytes> toGet;   // stack messages the core gets next
    std::vector<Bytes> got;    // those it got
    Bytes current;             // the one handed out last
    USHORT putAnswer = 0;      // what the next puts answer
    BOOLEAN released = FALSE;
};

// A harness's own stack device and applications in place of the scripted queues (the benchmark's
// loopback): the frame hands its stack puts and gets, application messages and deliveries over.
class FrameSides {
public:
    virtual USHORT PutMessage(ULONG client, PUCHAR message) = 0;
    virtual USHORT GetMessage(ULONG client, PUCHAR* message) = 0;
    virtual ULONG TakeMessage(PUCHAR buffer, ULONG size) = 0;
    virtual VOID Deliver(const VOID* message) = 0;

protected:
    ~FrameSides() = default;
};

struct ScriptedFrame {
    std::deque<CipRequestView> boxes[4];
    std::list<CipRequestView> handedOut[4];
    std::map<ULONG, ULONG> results[4];  // handle → result
    ULONG nextHandle = 1;
    std::map<ULONG, ScriptedClient> clients;
    std::vector<ULONG> dropped;
    std::deque<Bytes> frameMessages;
    std::vector<Bytes> delivered;
    std::map<ULONG, Bytes> versionBlocks;  // controller → block, empty when gone
    std::vector<USHORT> droppedApplications;
    std::map<std::pair<USHORT, ULONG>, std::vector<Bytes>> nccis;  // (ApplID, NCCI) → data blocks
    std::vector<std::pair<USHORT, ULONG>> releasedNccis;
    std::map<USHORT, std::pair<USHORT, USHORT>> limits;  // the applications the frame holds
    std::set<USHORT> unprivileged;  // applications of openers that are not privileged
    ULONG watched = 0;
    std::deque<Bytes> payloads;  // DATA_B3_IND payloads fed, registered under a handle
    std::vector<uint32_t> handles;
    FrameSides* sides = nullptr;  // null: the script
};

ScriptedFrame& Frame();
void ResetFrame();
// Posts a request: its handle.
ULONG Post(CipMailbox box, ULONG type, ULONG p1 = 0, ULONG p2 = 0);

// Runs the core's cycles while it reports work (a bounded number of them).
void RunCore();

// ---- the stack device's side of one client
constexpr ULONG kPlci = 0x0101, kControlNcci = 0x10101;
// A stack message for the core's next get.
void FeedStack(ULONG client, const BtMsgRecord& record);
// A DATA_B3_IND carrying the payload on the B3 connection.
void FeedPayload(ULONG client, const Bytes& payload, ULONG ncci = kControlNcci);
BtMsgRecord Decoded(const Bytes& put);
// The client's link through the user's profile connection and its control B3 connection.
void ConnectToProfile(ULONG client, const UCHAR* profileName);
void BringUpLink(ULONG client);
// The same for a link that listens already.
void ConnectLink(ULONG client);
// A CAPI message built by the codec from its header and the slots the fill sets.
using CapiFill = std::function<void(CapiMessageState&)>;
Bytes CapiMessage(USHORT applId, UCHAR command, UCHAR subcommand, USHORT number, ULONG address,
                  const CapiFill& fill = {});
// ---- a call of application 1 through an up link, the access point's side played by the
// messages it would send
constexpr USHORT kCallRemoteApplId = 0x42;
constexpr ULONG kCallPlci = 0x0201, kCallNcci = 0x10201, kCallStackNcci = 0x20101;
// Application 1's message into the core, and the core run.
void FromApplication(UCHAR command, UCHAR subcommand, ULONG address, const CapiFill& fill = {});
// The access point's message to application 1 on the client's B3 connection, and the core run.
void FromAccessPoint(ULONG client, UCHAR command, UCHAR subcommand, ULONG address,
                     const CapiFill& fill = {}, USHORT number = 0, ULONG ncci = kControlNcci);
// The message number of the last CAPI message of the command the core sent the access point.
USHORT LastNumberTo(ULONG client, UCHAR command);
// Application 1, registered as kCallRemoteApplId, calls to its active B3 connection: kCallPlci,
// kCallNcci, carried on the stack's kCallStackNcci.
void OpenCall(ULONG client);
// The "CIP Profile" structure.
extern const UCHAR kCipProfileName[12];

}  // namespace zeq::cip::test

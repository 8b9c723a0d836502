// CMTP's round-trip measurement: the interoperability loopback. While it runs, every pull of
// the link with nothing else to send sends the next loopback request (a CAPI MANUFACTURER_REQ of
// application 0xFFFF with function 7 and a payload of 0xAA or 0x55 bytes); the peer answers each
// with a MANUFACTURER_CONF carrying the payload back. Round-trip times are kept per 256 answers
// and published as a trace line with the send rate.
#include <algorithm>
#include <cstring>

#include "drivers/stack/cmtp/cmtp_records.h"
#include "os/StackInterface.h"
#include "os/StackLock.h"
#include "platform/base/trace.h"

namespace {

const zeq::TraceTag kTag("cmtp.echo");

CmtpLayer& Layer() { return Cmtp_Layer(); }

// CAPI 2.0 MANUFACTURER_REQ/CONF: controller, manufacturer ID, class, function, then the
// manufacturer-specific struct (a length byte, or 0xFF and a u16).
constexpr uint8_t kManufacturer = 0x20;
constexpr uint16_t kApplication = 0xFFFF;
constexpr uint32_t kController = 1;
constexpr uint32_t kFunction = 7;  // the loopback
constexpr uint32_t kOffController = 8;
constexpr uint32_t kOffFunction = 20;
constexpr uint32_t kOffStruct = 24;
constexpr uint32_t kSendTimes = 65536;
constexpr uint32_t kRound = 256;    // answers per published statistic
constexpr uint8_t kOddFill = 0xAA;
constexpr uint8_t kEvenFill = 0x55;

uint32_t StructHeader(uint32_t size) { return size < 0xFF ? 1 : 3; }

// The largest payload that keeps the message within what the peer reassembles.
uint32_t MaxPayload() { return CMTP_MAX_MESSAGE - kOffStruct - 3; }

uint8_t Fill(uint32_t number) { return (number & 1) != 0 ? kOddFill : kEvenFill; }

bool IsLoopback(const uint8_t* message, uint8_t subcommand) {
    return Capi_Length(message) >= kOffStruct + 1 && message[CAPI_OFF_COMMAND] == kManufacturer &&
           message[CAPI_OFF_SUBCOMMAND] == subcommand && zeq::ReadLe32(message + kOffFunction) == kFunction;
}

// The payload of a loopback message, or false when its struct runs past the message.
bool Payload(const uint8_t* message, const uint8_t** payload, uint32_t* size) {
    const uint32_t length = Capi_Length(message);
    uint32_t at = kOffStruct;
    uint32_t n = message[at++];
    if (n == 0xFF) {
        if (length < at + 2) {
            return false;
        }
        n = zeq::ReadLe16(message + at);
        at += 2;
    }
    if (length < at + n) {
        return false;
    }
    *payload = message + at;
    *size = n;
    return true;
}

uint8_t* BuildRequest(uint32_t number, uint32_t size) {
    const uint32_t length = kOffStruct + StructHeader(size) + size;
    auto* message = static_cast<uint8_t*>(Layer().Callbacks.Allocate(length));
    if (message == nullptr) {
        return nullptr;
    }
    std::memset(message, 0, kOffStruct);
    zeq::WriteLe16(message, static_cast<uint16_t>(length));
    zeq::WriteLe16(message + CAPI_OFF_APPLICATION, kApplication);
    message[CAPI_OFF_COMMAND] = kManufacturer;
    message[CAPI_OFF_SUBCOMMAND] = CAPI_REQ;
    zeq::WriteLe16(message + CAPI_OFF_NUMBER, static_cast<uint16_t>(number));
    zeq::WriteLe32(message + kOffController, kController);
    zeq::WriteLe32(message + kOffFunction, kFunction);
    uint8_t* at = message + kOffStruct;
    if (size < 0xFF) {
        *at++ = static_cast<uint8_t>(size);
    } else {
        *at++ = 0xFF;
        zeq::WriteLe16(at, static_cast<uint16_t>(size));
        at += 2;
    }
    std::memset(at, Fill(number), size);
    return message;
}

void ClearRound(CmtpEcho& echo) {
    echo.Answers = 0;
    echo.Sum = 0;
    echo.Maximum = 0;
    echo.Minimum = UINT32_MAX;
    echo.RoundStart = Bt_GetMilliseconds();
}

void Publish(CmtpLink* link, CmtpEcho& echo) {
    // 256 answers within a millisecond (a fast link, a virtual clock) count as one millisecond.
    const uint64_t elapsed = std::max<uint64_t>(Bt_GetMilliseconds() - echo.RoundStart, 1);
    ZEQ_TRACE(kTag, "channel %p: average %llu ms, maximum %u ms, minimum %u ms, rate %llu messages/s",
              static_cast<void*>(link->Channel), static_cast<unsigned long long>(echo.Sum / kRound), echo.Maximum,
              echo.Minimum, static_cast<unsigned long long>(kRound * 1000 / elapsed));
    ClearRound(echo);
}

}  // namespace

bool Cmtp_EchoNext(CmtpLink* link) {
    CmtpEcho& echo = link->Echo;
    if (!echo.Running || !Cmtp_ValidSession(echo.Session)) {
        return false;
    }
    const uint32_t number = (echo.Number + 1) % kRound;
    uint8_t* message = BuildRequest(number, echo.Size);
    if (message == nullptr) {
        return false;
    }
    if (!Cmtp_Queue(echo.Session, message)) {
        Layer().Callbacks.Free(message);
        return false;
    }
    echo.Number = number;
    echo.SendTimes[number] = static_cast<uint32_t>(Bt_GetMilliseconds());
    return true;
}

bool Cmtp_EchoAnswer(CmtpLink* link, const uint8_t* message) {
    CmtpEcho& echo = link->Echo;
    if (!echo.Running || !IsLoopback(message, CAPI_CONF)) {
        return false;
    }
    const uint32_t number = zeq::ReadLe16(message + CAPI_OFF_NUMBER);
    const uint8_t* payload = nullptr;
    uint32_t size = 0;
    if (!Payload(message, &payload, &size) ||
        std::any_of(payload, payload + size, [&](uint8_t b) { return b != Fill(number); })) {
        ZEQ_TRACE(kTag, "channel %p: answer %u does not carry the loopback pattern; the measurement stops",
                  static_cast<void*>(link->Channel), number);
        Cmtp_EchoStop(link);
        return true;
    }
    const uint32_t time = static_cast<uint32_t>(Bt_GetMilliseconds()) - echo.SendTimes[number];
    echo.Sum += time;
    echo.Maximum = std::max(echo.Maximum, time);
    echo.Minimum = std::min(echo.Minimum, time);
    if (++echo.Answers == kRound) {
        Publish(link, echo);
    }
    return true;
}

void Cmtp_EchoStop(CmtpLink* link) {
    CmtpEcho& echo = link->Echo;
    if (echo.Running && Cmtp_ValidSession(echo.Session)) {
        Cmtp_RemoveSession(echo.Session);
    }
    Os_Free(echo.SendTimes);
    echo = {};
}

void Cmtp_EchoTest(uint32_t size, CmtpSession* session) {
    CStackLockScope lock;
    CmtpLink* link = session != nullptr && Cmtp_ValidSession(session) ? Cmtp_LinkOf(session->Channel) : nullptr;
    if (size == 0) {
        for (CmtpLink& each : Layer().Links) {
            if (each.InUse && (link == nullptr || &each == link)) {
                Cmtp_EchoStop(&each);
            }
        }
        return;
    }
    if (link == nullptr || link->State != CmtpLinkState::Open) {
        return;
    }
    Cmtp_EchoStop(link);
    CmtpEcho& echo = link->Echo;
    echo.SendTimes = static_cast<uint32_t*>(Os_Calloc(kSendTimes, sizeof(uint32_t)));
    CmtpSession* own = Cmtp_CreateSession(link->Channel);
    if (echo.SendTimes == nullptr || own == nullptr) {
        Os_Free(echo.SendTimes);
        echo.SendTimes = nullptr;
        if (own != nullptr) {
            Cmtp_RemoveSession(own);
        }
        return;
    }
    echo.Running = true;
    echo.Session = own;
    echo.Size = std::min(size, MaxPayload());
    echo.Number = 0;
    ClearRound(echo);
    ZEQ_TRACE(kTag, "channel %p: measurement with %u payload bytes", static_cast<void*>(link->Channel), echo.Size);
    Cmtp_SendMessage(own, nullptr);
}

#include "drivers/stack/hm_event.h"

#include <cstring>

#include "drivers/stack/devdb.h"
#include "drivers/stack/hci_events.h"
#include "drivers/stack/hci_sync.h"
#include "drivers/stack/hm_command.h"
#include "os/StackInterface.h"
#include "platform/base/trace.h"

namespace {

zeq::TraceTag kTag("hmevent");

constexpr uint16_t kScanInterval = 2048;
constexpr uint16_t kScanWindowIdle = 256;
constexpr uint32_t kKeyChangedCombination = 2;
constexpr uint32_t kModeActive = 0;

// The current command when it has this code, else null.
HmRecord* CurrentOf(uint32_t code) {
    HmRecord* current = Hm_CurrentCommand();
    return current->w[HM_W_CODE] == code ? current : nullptr;
}

// Ends the current command: busy 0, then its completion with the values.
void FinishCurrent(const uint32_t* values, uint32_t count) {
    const HmRecord finished = *Hm_CurrentCommand();
    std::memset(Hm_CurrentCommand(), 0, sizeof(HmRecord));
    Hm_Settings()->Busy = HM_BUSY_NONE;
    Hm_CompleteCommand(&finished, values, count);
}

void Inquiry(const HmRecord* event) {
    HmRecord* inquiry = CurrentOf(HM_CMD_INQUIRY);
    if (inquiry == nullptr) {
        return;
    }
    const uint32_t values[] = {event->w[4], event->w[5], event->w[6], event->w[7], event->w[8],
                               event->w[HM_W_CLASS], event->w[HM_W_STATUS]};
    if (event->w[3] == 1) {
        if (!Hm_AnyConnection()) {
            Hci_WritePageScanActivity(kScanInterval, kScanWindowIdle);
        }
        FinishCurrent(values, 7);
        return;
    }
    if (Hm_Settings()->Busy == HM_BUSY_INQUIRY) {
        DevDb_SetClassOfDevice(Hm_GetAddress(event, 4), event->w[6]);
        Hm_CompleteCommand(inquiry, values, 7);
    }
}

void RemoteName(const HmRecord* event) {
    const BdAddr address = Hm_GetAddress(event, 3);
    const auto* name = static_cast<const uint8_t*>(Hm_WordPointer(event->w[5]));
    if (event->w[HM_W_STATUS] == 0 && name != nullptr) {
        DevDb_SetName(address, name, DEVDB_NAME_PREFIXED);
    }
    if (CurrentOf(HM_CMD_REMOTE_NAME) != nullptr) {
        const uint32_t values[] = {event->w[3], event->w[4], event->w[5], event->w[HM_W_CLASS],
                                   event->w[HM_W_STATUS]};
        FinishCurrent(values, 5);
    }
}

void LinkKeyChanged(const HmRecord* event) {
    if (CurrentOf(HM_CMD_CHANGE_LINK_KEY) != nullptr) {
        const uint32_t values[] = {event->w[3], event->w[HM_W_CLASS], event->w[HM_W_STATUS]};
        FinishCurrent(values, 3);
    }
    if (HmConnection* link = Hm_FindConnection(static_cast<int32_t>(event->w[3])); link != nullptr) {
        link->Status.LinkKeyChangeStatus = event->w[HM_W_STATUS];
    }
}

void RemoteInformation(const HmRecord* event, uint32_t code, uint32_t count) {
    if (CurrentOf(code) == nullptr) {
        return;
    }
    uint32_t values[8];
    std::memcpy(values, &event->w[3], count * sizeof(uint32_t));
    values[count] = event->w[HM_W_CLASS];
    values[count + 1] = event->w[HM_W_STATUS];
    FinishCurrent(values, count + 2);
}

void ModeChange(const HmRecord* event) {
    const uint32_t handle = event->w[3];
    HmConnection* link = Hm_FindConnection(static_cast<int32_t>(handle));
    uint32_t cls = event->w[HM_W_CLASS];
    uint32_t status = event->w[HM_W_STATUS];
    if (link != nullptr) {
        link->Mode = event->w[4];
        link->Interval = event->w[5];
        if (link->ModeChange != nullptr) {
            link->ModeChange(status, handle, link->Mode, link->Interval);
        }
    }
    const uint32_t busy = Hm_Settings()->Busy;
    HmRecord* current = Hm_CurrentCommand();
    if (busy == HM_BUSY_PARK && current->w[HM_W_CODE] == HM_CMD_PARK && status == 0 &&
        event->w[4] == kModeActive && current->w[4] != 0xFFFFFFFFu) {
        uint8_t result[HCI_RESULT_BUFFER_SIZE] = {};
        status = Hci_WriteLinkSupervisionTimeout(result, static_cast<USHORT>(handle),
                                                 static_cast<USHORT>(current->w[4]));
        cls = status == 0 ? cls : HM_CLASS_HCI_ERROR;
    }
    if (busy == HM_BUSY_HOLD_SNIFF || busy == HM_BUSY_PARK) {
        const uint32_t values[] = {cls, status, handle, event->w[4], event->w[5]};
        FinishCurrent(values, 5);
    }
}

uint32_t SecondsUp(const HmConnection* link) {
    return static_cast<uint32_t>((Bt_GetMilliseconds() - link->UpTime) / 1000);
}

void VendorStatistics(const HmRecord* event) {
    HmConnection* link = Hm_FindConnection(static_cast<int32_t>(event->w[3]));
    if (link == nullptr) {
        return;
    }
    std::memcpy(link->VendorStatistics, &event->w[3], sizeof(link->VendorStatistics));
    HmRecord& stored = link->Slots[HM_SLOT_STATISTICS];
    if (stored.w[HM_W_CODE] == 0) {
        return;
    }
    uint32_t values[12];
    values[0] = static_cast<uint32_t>(link->AclHandle);
    std::memcpy(values + 1, link->VendorStatistics, sizeof(link->VendorStatistics));
    values[9] = HM_CLASS_SUCCESS;
    values[10] = 0;
    values[11] = SecondsUp(link);
    const HmRecord request = stored;
    std::memset(&stored, 0, sizeof(stored));
    Hm_CompleteCommand(&request, values, 12);
}

// ---- Security

void LinkKeyRequest(const HmRecord* event) {
    const BdAddr address = Hm_GetAddress(event, 3);
    UCHAR bytes[6];
    std::memcpy(bytes, address.b, sizeof(bytes));
    uint32_t type = 0;
    const uint8_t* key = DevDb_GetLinkKey(address, &type);
    uint8_t result[HCI_RESULT_BUFFER_SIZE] = {};
    if (key == nullptr) {
        Hci_LinkKeyRequestNegativeReply(result, bytes);
        return;
    }
    Hci_LinkKeyRequestReply(result, bytes, key);
    HmConnection* link = Hm_LookupConnection(&address, HM_NO_HANDLE);
    if (link != nullptr && type == kKeyChangedCombination) {
        link->Status.LinkKeyChangeStatus = 0;
    }
}

void LinkKeyNotification(const HmRecord* event) {
    const BdAddr address = Hm_GetAddress(event, 3);
    uint8_t key[DEVDB_KEY_SIZE];
    std::memcpy(key, &event->w[5], sizeof(key));
    DevDb_SetLinkKey(address, key, event->w[9]);
    HmConnection* link = Hm_LookupConnection(&address, HM_NO_HANDLE);
    if (link != nullptr && event->w[9] == kKeyChangedCombination) {
        link->Status.LinkKeyChangeStatus = 0;
    }
}

void PinRequest(const HmRecord* event) {
    const BdAddr address = Hm_GetAddress(event, 3);
    UCHAR bytes[6];
    std::memcpy(bytes, address.b, sizeof(bytes));
    uint8_t result[HCI_RESULT_BUFFER_SIZE] = {};
    HmConnection* link = Hm_LookupConnection(&address, HM_NO_HANDLE);
    if (link == nullptr) {
        // Nobody to pair with: refuse without reading (and so using up) a one-time PIN.
        Hci_PinCodeRequestNegativeReply(result, bytes);
        return;
    }
    // A link the remote device created pairs with the local device's own PIN.
    const BdAddr& owner = link->Kind == 1 ? address : *Hm_GetLocalBdAddr();
    uint8_t pin[DEVDB_PIN_SIZE] = {};
    uint32_t length = DevDb_GetPin(owner, pin, 1);
    if (length == 0) {
        ++link->AuthenticationRetries;
        length = DevDb_GetPin(owner, pin, 2);
    }
    if (length == 0) {
        ZEQ_TRACE(kTag, "PIN request without a stored PIN: the application is asked");
        return;
    }
    link->Status.LinkKeyChangeStatus = 0;
    Hci_PinCodeRequestReply(result, bytes, static_cast<UCHAR>(length), pin);
}

}  // namespace

void Hm_EventProcessor(HmRecord* event) {
    switch (event->w[HM_W_CODE]) {
        case HM_EV_INQUIRY: Inquiry(event); break;
        case HM_EV_REMOTE_NAME: RemoteName(event); break;
        case HM_EV_PIN_REQUEST: PinRequest(event); break;
        case HM_EV_LINK_KEY_REQUEST: LinkKeyRequest(event); break;
        case HM_EV_LINK_KEY_NOTIFICATION: LinkKeyNotification(event); break;
        case HM_EV_LINK_KEY_CHANGED: LinkKeyChanged(event); break;
        case HM_EV_MODE_CHANGE: ModeChange(event); break;
        case HM_EV_REMOTE_FEATURES: RemoteInformation(event, HM_CMD_REMOTE_FEATURES, 3); break;
        case HM_EV_REMOTE_VERSION: RemoteInformation(event, HM_CMD_REMOTE_VERSION, 4); break;
        case HM_EV_VENDOR_STATISTICS: VendorStatistics(event); break;
        default: break;
    }
}

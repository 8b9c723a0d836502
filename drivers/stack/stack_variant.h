#pragma once
// What differs between the two stack drivers built from the stack's one copy of sources: the HCI
// transport under the layers (the transport table) and the handful of values and switches in
// which the older adapter's driver, stackblk, behaves otherwise than stackhci. The layers read
// them at the few points that differ; stackhci's variant is the default, and stackblk's driver
// entry sets its own before the stack starts.
#include <cstdint>

#include "drivers/stack/hci/hci_link.h"

struct StackVariant {
    // The HCI transport under the layers (Hci_Link()); null: the USB HCI transport.
    const HciLinkOps* Link;

    // ---- Values
    // Page Scan Activity window (interval 2048) while no link exists and no inquiry runs.
    uint16_t IdlePageScanWindow;
    // Link supervision timeout of a PLCI's link set-up, in slots of 0.625 ms.
    uint16_t LinkSupervisionTimeout;
    // Cap on the controller's ACL buffer count that L2CAP takes as its credits; 0: uncapped.
    uint32_t L2capAclCountCap;
    // The headset audio gateway's "Profile Information" structure (its SCO packets go through
    // Link->sendSco).
    uint8_t HeadsetProfileInfo[4];
    // Power-up: the lowest HCI revision accepted; 0: the manufacturer identifier is checked instead.
    uint16_t MinimumHciRevision;

    // ---- Switches
    // The firmware and flash service: its init and exit, the loader at device start, its events
    // and its scheduler step.
    bool FirmwareService;
    // Controller initialisation: host flow control (command 10) and its step in the HM's run.
    bool HostFlowControl;
    // Controller initialisation: Write Voice Setting and Write Page Timeout.
    bool VoiceSettingAndPageTimeout;
    // Controller initialisation on the maker's hardware: the serial text is the answer of vendor
    // command 0xFC09 (else the "%015u" text, and 0xFC07 fills the local information block, which
    // otherwise is the transport's identity block).
    bool SerialFromFC09;
    // The HCI manager counts per link (received packets not reported, bytes in and out) and
    // received ACL data passes through it.
    bool PerLinkCounters;
    // Link information (command 264) adds the link's own values (handle, byte counts, link
    // quality, transmit power) to the vendor record.
    bool LinkValuesInInformation;
    // Link vendor statistics (command 268) ask vendor command 0xFC12 for fresh values.
    bool StatisticsFromFC12;
    // An SCO link up or down opens or closes the transport's SCO audio path.
    bool ScoAudioPath;
    // Link set-up sends Read Remote Version Information for the new ACL.
    bool RemoteVersionAtLinkSetUp;
    // The refresh of the local SDP records hands the busy state to the device object.
    bool StackBusyHandOver;
    // MANUFACTURER function 11 serves code 7 (else the generic echo).
    bool ManufacturerCode7;
};

// stackhci's variant: the USB HCI transport.
extern const StackVariant kStackHciVariant;

const StackVariant& Stack_Variant();
// A driver's entry (and a test) sets its variant before the stack starts; null: stackhci's.
void Stack_SetVariant(const StackVariant* variant);

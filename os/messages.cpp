// The driver's message table. The drivers ship the English texts; a system set to another language
// shows them too.
#include "os/messages.h"

#include <iterator>

namespace {

#define ZEQ_SEE_MANUAL u"For further information please refer to the manual or the readme.\r\n"

constexpr MessageText kEnglish[] = {
    {0xA0070FA9, u"PCMCIA ISDN controller not found.\r\nController numbers will be shifted.\r\n"},
    {0xA0070FAB, u"Invalid PCMCIA card found.\r\nController numbers will be shifted.\r\n"},
    {0xE0070FA1, u"Memory allocation failed.\r\n" ZEQ_SEE_MANUAL},
    {0xE0070FA2, u"The registry value %2 is not legible.\r\n" ZEQ_SEE_MANUAL},
    {0xE0070FA3, u"Writing registry value %2 failed.\r\n" ZEQ_SEE_MANUAL},
    {0xE0070FA4, u"The parameter %2 in the registry is invalid.\r\n" ZEQ_SEE_MANUAL},
    {0xE0070FA5, u"No ISDN controller has been found, while the system was booting.\r\n" ZEQ_SEE_MANUAL},
    {0xE0070FA6, u"Resource conflict detected. The ISDN controller cannot use the configured\r\n"
                 u"I/O address range or interrupt because it is already claimed by an other\r\n"
                 u"device.\r\n"},
    {0xE0070FA7, u"The interrupt does not work.\r\n" ZEQ_SEE_MANUAL},
    {0xE0070FA8, u"PCI ISDN controller not found.\r\n" ZEQ_SEE_MANUAL},
    {0xE0070FAA, u"ISDN controller of another manufacturer not found.\r\n" ZEQ_SEE_MANUAL},
    {0xE0070FAC, u"Error while creating device object %2.\r\n"},
    {0xE0070FAD, u"Error while calling a system function.\r\n"},
    {0xE0070FAE, u"Error while reading PCI configuration.\r\n"},
    {0xE0070FAF, u"Error while reading PCMCIA configuration.\r\n"},
    {0xE0070FB0, u"No I/O range found.\r\n" ZEQ_SEE_MANUAL},
    {0xE0070FB1, u"No interrupt found. Please check BIOS configuration.\r\n" ZEQ_SEE_MANUAL},
    {0xE0070FB2, u"Invalid I/O address.\r\n"},
    {0xE0070FB3, u"Interrupt is not useable.\r\n"},
    {0xE0070FB4, u"PnP ISDN controller not found.\r\n" ZEQ_SEE_MANUAL},
    {0xE0070FB5, u"Error while reading PnP configuration.\r\n"},
    {0xE0070FB6, u"The configured card type (%2) is not supported by this driver.\r\n"},
    {0xE0070FB7, u"Error while reading the configuration of the protocol stack.\r\n"},
    {0xE0070FB8, u"The ISDN controller has not been found, has not been activated by the system\r\n"
                 u"or does not work properly.\r\n"},
    {0xE0070FB9, u"Error while starting the protocol stack.\r\n"},
    {0xE0070FBA, u"Error while initializing the protocol stack.\r\n"},
    {0xE0070FBB, u"Error while activating the protocol stack.\r\n"},
    {0xE0070FBC, u"The ISDN controller is not connected or does not work properly.\r\n" ZEQ_SEE_MANUAL},
    {0xE0070FBD, u"The ISDN controller does not respond.\r\n" ZEQ_SEE_MANUAL},
    {0xE0070FBE, u"Error while loading the ISDN controller.\r\n"
                 u"Please reload the controller via the Zeq program group.\r\n"},
    {0xE0070FBF, u"Error while opening the file %2.\r\n" ZEQ_SEE_MANUAL},
    {0xE0070FC0, u"Invalid or unsupported controller download file.\r\n" ZEQ_SEE_MANUAL},
    {0xE0070FC1, u"Error while reading a file.\r\n" ZEQ_SEE_MANUAL},
    {0xE0070FC2, u"Error while creating system thread.\r\n"},
    {0xE0070FC3, u"Error while creating system object for DMA.\r\n"},
    {0xE0070FC4, u"Error while activating device firmware.\r\n"},
    {0xE0070FC5, u"Error while relocating firmware for TriMedia.\r\n"},
    {0xE0070FC6, u"Error: Firmware is not responding.\r\n"},
    {0xE0070FC7, u"Error while writing a file.\r\n" ZEQ_SEE_MANUAL},
    {0xE0070FC8, u"Error while setting dialer protection numbers\r\n" ZEQ_SEE_MANUAL},
    {0xE0070FC9, u"Driver number database tampered.\r\n" ZEQ_SEE_MANUAL},
};
static_assert(std::size(kEnglish) == 41);

#undef ZEQ_SEE_MANUAL

}  // namespace

PCWSTR FindMessage(ULONG id, USHORT /*languageId*/) {
    // Only the English table is carried: every language falls back to it.
    for (const MessageText& message : kEnglish) {
        if (message.id == id) {
            return message.text;
        }
    }
    return nullptr;
}

const MessageText* EnglishMessages(ULONG* count) {
    *count = static_cast<ULONG>(std::size(kEnglish));
    return kEnglish;
}

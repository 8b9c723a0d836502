#pragma once
// Bringing a registered controller to life: the configuration download for controllers that need
// one, and adding it to (and removing it from) the CAPI core with its configuration text.
#include "os/CtlrInterface.h"

// The configuration text: entries of ':' name NUL value NUL (UTF-16 characters as their low
// byte), then a final NUL that the length counts. A pool buffer the holder frees.
struct CtlrConfigurationText {
    PUCHAR data = nullptr;
    ULONG length = 0;
};

// From "<path>\Base-Module\Values": its string values, then per subkey named by one digit a
// "CtlrNr" entry and the subkey's string values. A missing or empty key gives the final NUL
// alone. On failure the text is freed.
NTSTATUS BuildConfigurationText(PCWSTR controllerPath, CtlrConfigurationText* text);

class CCtlrStart {
public:
    // Start: restart after a loss of power only downloads again.
    static NTSTATUS Start(LONG index, BOOLEAN restart);
    static NTSTATUS Stop(LONG index);

private:
    explicit CCtlrStart(LONG index) : m_index(index), m_controller(CtlrInterfaceByIndex(index)) {}

    NTSTATUS Register();
    // The add request through the core's Control: its result word.
    ULONG AddToCore(const CtlrConfigurationText& text);
    NTSTATUS Download();
    NTSTATUS DownloadFile(PCWSTR name, PVOID buffer, ULONG chunk);

    const LONG m_index;
    CCtlrInterface* const m_controller;
};

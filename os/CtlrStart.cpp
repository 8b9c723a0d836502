// Controller start and registration.
#include "os/CtlrStart.h"

#include <cstring>

#include "os/AddressHandle.h"
#include "os/CapiCore.h"
#include "os/drvparams.h"
#include "os/eventlog.h"
#include "os/filereader.h"
#include "os/regkey.h"

namespace {

constexpr ULONG kTextStep = 32;  // the text buffer starts at and grows by this
constexpr ULONG kRemoveDone = 1;
constexpr ULONG kAddRefusedByCore = 18;

// The text under construction: its content always ends with the final NUL.
class CConfigWriter {
public:
    CConfigWriter() = default;
    ~CConfigWriter() { MemFree(m_data); }
    CConfigWriter(const CConfigWriter&) = delete;
    CConfigWriter& operator=(const CConfigWriter&) = delete;

    NTSTATUS Start() { return Put(0); }
    // ':' name NUL value NUL, before the final NUL.
    NTSTATUS AddEntry(PCWSTR name, const WCHAR* value, ULONG valueLength);
    VOID Hand(CtlrConfigurationText* text) {
        text->data = m_data;
        text->length = m_length;
        m_data = nullptr;
    }

private:
    NTSTATUS Put(UCHAR byte);

    PUCHAR m_data = nullptr;
    ULONG m_length = 0;
    ULONG m_capacity = 0;
};

NTSTATUS CConfigWriter::Put(UCHAR byte) {
    if (m_length == m_capacity) {
        auto* grown = static_cast<PUCHAR>(MemAlloc(m_capacity + kTextStep));
        if (grown == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        if (m_data != nullptr) {
            std::memcpy(grown, m_data, m_length);
        }
        MemFree(m_data);
        m_data = grown;
        m_capacity += kTextStep;
    }
    m_data[m_length++] = byte;
    return STATUS_SUCCESS;
}

NTSTATUS CConfigWriter::AddEntry(PCWSTR name, const WCHAR* value, ULONG valueLength) {
    --m_length;  // the final NUL moves behind the entry
    NTSTATUS status = Put(':');
    for (ULONG i = 0; NT_SUCCESS(status) && name[i] != 0; ++i) {
        status = Put(static_cast<UCHAR>(name[i]));
    }
    if (NT_SUCCESS(status)) {
        status = Put(0);
    }
    for (ULONG i = 0; NT_SUCCESS(status) && i < valueLength && value[i] != 0; ++i) {
        status = Put(static_cast<UCHAR>(value[i]));
    }
    for (int i = 0; NT_SUCCESS(status) && i < 2; ++i) {
        status = Put(0);  // the value's NUL and the final NUL
    }
    return status;
}

NTSTATUS AddStringValue(PCWSTR name, ULONG type, PVOID data, ULONG length, PVOID context) {
    if (type != REG_SZ) {
        return STATUS_OBJECT_TYPE_MISMATCH;
    }
    return static_cast<CConfigWriter*>(context)->AddEntry(name, static_cast<const WCHAR*>(data),
                                                          length / sizeof(WCHAR));
}

// A missing or empty key adds nothing.
NTSTATUS AddStringValues(CRegKey& key, CConfigWriter& writer) {
    const NTSTATUS status = key.EnumerateValues(AddStringValue, &writer);
    return status == STATUS_OBJECT_NAME_NOT_FOUND ? STATUS_SUCCESS : status;
}

struct SubkeyWalk {
    CConfigWriter* writer;
    PCWSTR valuesPath;
};

NTSTATUS AddControllerSubkey(PCWSTR name, PVOID context) {
    auto* walk = static_cast<SubkeyWalk*>(context);
    if (name[0] < u'0' || name[0] > u'9' || name[1] != 0) {
        LogEventText(kMsgRegistryValueNotLegible, name,
                     static_cast<ULONG>(STATUS_DEVICE_CONFIGURATION_ERROR));
        return STATUS_DEVICE_CONFIGURATION_ERROR;
    }
    const WCHAR number[] = {u'\\', u'x', u'0', static_cast<WCHAR>(name[0] - 1)};
    NTSTATUS status = walk->writer->AddEntry(u"CtlrNr", number, 4);
    if (NT_SUCCESS(status)) {
        CUString path(walk->valuesPath);
        path.Append(u"\\");
        path.Append(name);
        CRegKey key;
        status = path.Status() < 0 ? path.Status() : key.OpenPath(path.Text());
        if (NT_SUCCESS(status)) {
            status = AddStringValues(key, *walk->writer);
        }
    }
    return status;
}

}  // namespace

NTSTATUS BuildConfigurationText(PCWSTR controllerPath, CtlrConfigurationText* text) {
    CConfigWriter writer;
    CUString path(controllerPath);
    path.Append(u"\\Base-Module\\Values");
    NTSTATUS status = path.Status() < 0 ? path.Status() : writer.Start();
    CRegKey key;
    if (NT_SUCCESS(status)) {
        status = key.OpenPath(path.Text());
    }
    if (NT_SUCCESS(status)) {
        status = AddStringValues(key, writer);
    }
    if (NT_SUCCESS(status)) {
        SubkeyWalk walk{&writer, path.Text()};
        status = key.EnumerateSubkeys(AddControllerSubkey, &walk);
        if (status == STATUS_OBJECT_NAME_NOT_FOUND) {
            status = STATUS_SUCCESS;
        }
    }
    if (NT_SUCCESS(status)) {
        writer.Hand(text);
    }
    return status;
}

// ---- Start and stop

NTSTATUS CCtlrStart::Start(LONG index, BOOLEAN restart) {
    CCtlrStart start(index);
    CCtlrInterface* controller = start.m_controller;
    if (controller == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    BOOLEAN registrationDue = FALSE;
    if (controller->UsesCapiCore()) {
        if (CCapiManager::Instance() == nullptr) {
            return STATUS_UNSUCCESSFUL;
        }
        registrationDue = !restart;
    }
    if (controller->NeedsDownload()) {
        NTSTATUS status = start.Download();
        if (!NT_SUCCESS(status)) {
            LogEventStatus(kMsgControllerLoadFailed, static_cast<ULONG>(status));
            return status;
        }
        status = controller->DownloadDone();
        if (!NT_SUCCESS(status)) {
            LogEventStatus(kMsgFirmwareActivationFailed, static_cast<ULONG>(status));
            return status;
        }
    }
    return registrationDue ? start.Register() : STATUS_SUCCESS;
}

NTSTATUS CCtlrStart::Register() {
    CtlrConfigurationText text;
    NTSTATUS status = m_controller->Name() != nullptr
                          ? BuildConfigurationText(m_controller->Name(), &text)
                          : STATUS_OBJECT_NAME_NOT_FOUND;
    if (!NT_SUCCESS(status)) {
        LogEventStatus(kMsgStackConfigurationUnreadable, static_cast<ULONG>(status));
        return status;
    }
    const ULONG result = AddToCore(text);
    MemFree(text.data);
    if (result == kAddRefusedByCore) {
        LogEvent(kMsgInterruptDoesNotWork);
    }
    return result == kAddDone ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

ULONG CCtlrStart::AddToCore(const CtlrConfigurationText& text) {
    CAddressHandle textHandle;
    textHandle.Register(text.data);
    UCHAR block[kAddBlockSize] = {};
    zeq::WriteLe32(block, static_cast<ULONG>(m_index));
    zeq::WriteLe32(block + 4, m_controller->FirstControllerNumber());
    zeq::WriteLe32(block + 8, m_controller->ControllerNumber());
    zeq::WriteLe32(block + 12, CDriverParameters().NumberOfNCCIs());
    zeq::WriteLe32(block + 16, text.length);
    zeq::WriteLe32(block + 20, textHandle.Value());
    CCapiBuffer buffer(sizeof(block)), configuration(text.length);
    CapiControlRequest add{&buffer,     &configuration, 0,    kControlControllers,
                           kControlAdd, sizeof(block),  block};
    CCapiManager::Instance()->Control(&add);
    return zeq::ReadLe32(block + 24);
}

NTSTATUS CCtlrStart::Download() {
    const ULONG chunk = m_controller->DownloadChunkSize();
    PVOID buffer = chunk != 0 ? MemAlloc(chunk) : nullptr;
    if (buffer == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    CUString keyPath(m_controller->Name() != nullptr ? m_controller->Name() : u"");
    keyPath.Append(u"\\Base-Module");
    CRegKey key;
    NTSTATUS status = keyPath.Status() < 0 ? keyPath.Status() : key.OpenPath(keyPath.Text());
    if (NT_SUCCESS(status)) {
        status = key.QueryValueOfType(u"Name", REG_SZ);
    }
    if (!NT_SUCCESS(status)) {
        LogEventText(kMsgRegistryValueNotLegible, u"Name", static_cast<ULONG>(status));
    } else {
        const auto* chars = static_cast<const WCHAR*>(key.ValueData());
        const ULONG room = key.ValueLength() / sizeof(WCHAR);
        ULONG count = 0;
        while (count < room && chars[count] != 0) {
            ++count;
        }
        CUString name;  // the reader opens it below "\DosDevices\"
        name.AppendBytes(chars, count * sizeof(WCHAR));
        status = name.Status() < 0 ? name.Status() : DownloadFile(name.Text(), buffer, chunk);
    }
    MemFree(buffer);
    return status;
}

NTSTATUS CCtlrStart::DownloadFile(PCWSTR name, PVOID buffer, ULONG chunk) {
    CFileReader file;
    NTSTATUS status = file.Open(name);
    if (!NT_SUCCESS(status)) {
        LogEventText(kMsgFileOpenFailed, name, static_cast<ULONG>(status));
        return status;
    }
    for (;;) {
        ULONG read = 0;
        status = file.Read(buffer, chunk, &read);
        if (status == STATUS_END_OF_FILE) {
            return STATUS_SUCCESS;
        }
        if (!NT_SUCCESS(status)) {
            LogEventStatus(kMsgFileReadFailed, static_cast<ULONG>(status));
            return status;
        }
        status = m_controller->DownloadChunk(buffer, read);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
}

NTSTATUS CCtlrStart::Stop(LONG index) {
    CCapiManager* core = CCapiManager::Instance();
    if (core == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    UCHAR block[kRemoveBlockSize] = {};
    zeq::WriteLe32(block, static_cast<ULONG>(index));
    CCapiBuffer buffer(sizeof(block));
    CapiControlRequest remove{&buffer,        nullptr,       0,    kControlControllers,
                              kControlRemove, sizeof(block), block};
    core->Control(&remove);
    return zeq::ReadLe32(block + 4) == kRemoveDone ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

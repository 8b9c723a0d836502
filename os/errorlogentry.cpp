// The error-log entry writer.
#include "os/errorlogentry.h"

#include "os/mem.h"
#include "platform/base/byteorder.h"

namespace {

constexpr ULONG kPacketSize = sizeof(IO_ERROR_LOG_PACKET);
constexpr ULONG kDumpOffset = offsetof(IO_ERROR_LOG_PACKET, DumpData);

ULONG TextLength(PCWSTR text) {
    ULONG length = 0;
    while (text != nullptr && text[length] != 0) {
        ++length;
    }
    return length;
}

// The entry's size in 32 bits, capped at the largest entry the system takes.
ULONG EntrySize(ULONG stringCount, ULONG dumpCount, const PCWSTR* strings) {
    uint64_t size = kPacketSize + 4ull * dumpCount;
    for (ULONG i = 0; i < stringCount; ++i) {
        size += 2ull * TextLength(strings[i]) + 2;
    }
    return static_cast<ULONG>(size < ERROR_LOG_MAXIMUM_SIZE ? size : ERROR_LOG_MAXIMUM_SIZE);
}

// Copies the strings from `at` to `end`, each cut to fit with its NUL; answers how many fit.
USHORT CopyStrings(PUCHAR at, PUCHAR end, ULONG stringCount, const PCWSTR* strings) {
    USHORT copied = 0;
    for (ULONG i = 0; i < stringCount && end - at >= 2; ++i, ++copied) {
        const ULONG room = static_cast<ULONG>(end - at) / 2 - 1;  // characters before the NUL
        const ULONG length = TextLength(strings[i]);
        const ULONG take = length < room ? length : room;
        for (ULONG c = 0; c < take; ++c) {
            zeq::WriteLe16(at + 2 * c, strings[i][c]);
        }
        zeq::WriteLe16(at + 2 * take, 0);
        at += 2 * take + 2;
    }
    return copied;
}

}  // namespace

PIO_ERROR_LOG_PACKET WriteErrorLogEntry(PVOID ioObject, ULONG messageId, PIRP irp,
                                        ULONG stringCount, ULONG dumpCount,
                                        const PCWSTR* strings, const ULONG* dumpWords) {
    if (ioObject == nullptr || kPacketSize + 4ull * dumpCount > ERROR_LOG_MAXIMUM_SIZE) {
        return nullptr;
    }
    const ULONG size = EntrySize(stringCount, dumpCount, strings);
    auto* entry = static_cast<PIO_ERROR_LOG_PACKET>(
        IoAllocateErrorLogEntry(ioObject, static_cast<UCHAR>(size)));
    if (entry == nullptr) {
        return nullptr;
    }
    entry->ErrorCode = static_cast<NTSTATUS>(messageId);
    if (irp != nullptr) {
        const PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
        entry->MajorFunctionCode = location->MajorFunction;
        entry->FinalStatus = irp->IoStatus.Status;
        if (location->MajorFunction == IRP_MJ_DEVICE_CONTROL) {
            entry->IoControlCode = location->Parameters.DeviceIoControl.IoControlCode;
        }
    }
    entry->DumpDataSize = static_cast<USHORT>(4 * dumpCount);
    const auto packet = reinterpret_cast<PUCHAR>(entry);
    for (ULONG i = 0; i < dumpCount; ++i) {
        zeq::WriteLe32(packet + kDumpOffset + 4 * i, dumpWords[i]);
    }
    entry->StringOffset = static_cast<USHORT>(kDumpOffset + 4 * dumpCount);
    entry->NumberOfStrings =
        CopyStrings(packet + entry->StringOffset, packet + size, stringCount, strings);
    IoWriteErrorLogEntry(entry);
    return entry;
}

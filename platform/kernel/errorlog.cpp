// The error log: packets of drivers become events of the machine's event log.
#include "platform/kernel/errorlog.h"

#include <cstring>
#include <new>

#include "platform/base/byteorder.h"
#include "platform/base/clock.h"
#include "platform/base/trace.h"
#include "platform/kernel/dispatcher.h"
#include "platform/kernel/eventlog.h"
#include "platform/kernel/iointernal.h"
#include "platform/kernel/testing.h"

namespace zeq::kernel {
namespace {

const TraceTag kErrorLogTrace("errorlog");

constexpr ULONG kErrorLogTag = 0x72456F49;  // "IoEr"

// What the system keeps in front of each packet.
struct alignas(16) EntryHeader {
    WORK_QUEUE_ITEM work;
    PVOID ioObject;  // referenced until the entry is written
    ULONG size;      // bytes of the packet
};

EntryHeader* HeaderOf(PVOID packet) { return static_cast<EntryHeader*>(packet) - 1; }

PDRIVER_OBJECT DriverOf(PVOID ioObject) {
    auto* device = static_cast<PDEVICE_OBJECT>(ioObject);
    return device->Type == IO_TYPE_DEVICE ? device->DriverObject
                                          : static_cast<PDRIVER_OBJECT>(ioObject);
}

// "\Driver\stackhci" gives "stackhci".
std::u16string ServiceName(PDRIVER_OBJECT driver) {
    const std::u16string name = ToU16(&driver->DriverName);
    return name.substr(name.rfind(u'\\') + 1);
}

// The packet's strings, read inside its bounds only.
std::vector<std::u16string> PacketStrings(const uint8_t* packet, ULONG size) {
    std::vector<std::u16string> strings;
    const auto* header = reinterpret_cast<const IO_ERROR_LOG_PACKET*>(packet);
    size_t at = header->StringOffset;
    for (USHORT i = 0; i < header->NumberOfStrings && at + 2 <= size; ++i) {
        std::u16string text;
        for (; at + 2 <= size; at += 2) {
            const char16_t c = static_cast<char16_t>(ReadLe16(packet + at));
            if (c == 0) {
                at += 2;
                break;
            }
            text.push_back(c);
        }
        strings.push_back(std::move(text));
    }
    return strings;
}

eventlog::EventRecord RecordOf(PVOID ioObject, const uint8_t* packet, ULONG size) {
    const auto* header = reinterpret_cast<const IO_ERROR_LOG_PACKET*>(packet);
    eventlog::EventRecord record;
    record.timeWritten = GetClock().SystemTime();
    record.source = ServiceName(DriverOf(ioObject));
    record.eventId = static_cast<uint32_t>(header->ErrorCode);
    record.eventType = eventlog::EventTypeOfId(record.eventId);
    record.category = header->EventCategory;
    auto* device = static_cast<PDEVICE_OBJECT>(ioObject);
    const bool namedDevice =
        device->Type == IO_TYPE_DEVICE && !device->DeviceObjectExtension->name.empty();
    record.strings.push_back(namedDevice ? device->DeviceObjectExtension->name : record.source);
    for (std::u16string& text : PacketStrings(packet, size)) {
        record.strings.push_back(std::move(text));
    }
    const size_t dataEnd = std::min<size_t>(
        size, offsetof(IO_ERROR_LOG_PACKET, DumpData) + header->DumpDataSize);
    record.data.assign(packet, packet + dataEnd);
    return record;
}

void WriteEntry(PVOID context) {
    auto* entry = static_cast<EntryHeader*>(context);
    const auto* packet = reinterpret_cast<const uint8_t*>(entry + 1);
    const eventlog::EventRecord record = RecordOf(entry->ioObject, packet, entry->size);
    std::string error;
    if (!eventlog::AppendEvent(record, eventlog::SystemLogPath(), &error)) {
        ZEQ_TRACE(kErrorLogTrace, "event %08X lost: %s", record.eventId, error.c_str());
    }
    ObDereferenceObject(entry->ioObject);
    entry->~EntryHeader();
    ExFreePoolWithTag(entry, kErrorLogTag);
}

}  // namespace
}  // namespace zeq::kernel

using namespace zeq::kernel;

PVOID IoAllocateErrorLogEntry(PVOID IoObject, UCHAR EntrySize) {
    RequireIrqlAtMost(DISPATCH_LEVEL, "IoAllocateErrorLogEntry above DISPATCH_LEVEL");
    const auto type = IoObject == nullptr ? 0 : static_cast<PDEVICE_OBJECT>(IoObject)->Type;
    if ((type != IO_TYPE_DEVICE && type != IO_TYPE_DRIVER) ||
        EntrySize < sizeof(IO_ERROR_LOG_PACKET) || EntrySize > ERROR_LOG_MAXIMUM_SIZE) {
        return nullptr;
    }
    PVOID memory =
        ExAllocatePoolWithTag(NonPagedPool, sizeof(EntryHeader) + EntrySize, kErrorLogTag);
    if (memory == nullptr) {
        return nullptr;
    }
    std::memset(memory, 0, sizeof(EntryHeader) + EntrySize);
    auto* entry = new (memory) EntryHeader;
    entry->ioObject = IoObject;
    entry->size = EntrySize;
    ObReferenceObject(IoObject);
    return entry + 1;
}

VOID IoWriteErrorLogEntry(PVOID ElEntry) {
    RequireIrqlAtMost(DISPATCH_LEVEL, "IoWriteErrorLogEntry above DISPATCH_LEVEL");
    EntryHeader* entry = HeaderOf(ElEntry);
    ExInitializeWorkItem(&entry->work, WriteEntry, entry);
    ExQueueWorkItem(&entry->work, DelayedWorkQueue);
}

namespace zeq {

std::vector<eventlog::EventRecord> WrittenEvents() {
    std::vector<eventlog::EventRecord> records;
    if (!WaitForWorkQueuesIdle() ||
        !eventlog::ReadEvents(eventlog::SystemLogPath(), records)) {
        records.clear();
    }
    return records;
}

}  // namespace zeq

// The client's readers of the service's records: the first byte chooses the reader, the rest is
// the record (zero filled). Whatever the bytes, the texts read stay within their fields and the
// record written back is a well-formed wire form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/core/ApRecord.h"
#include "client/core/ClientRecord.h"
#include "client/core/ConnectionList.h"

namespace {

template <typename Record>
Record Take(const uint8_t* data, size_t size) {
    Record record{};
    std::memcpy(&record, data, size < sizeof(record) ? size : sizeof(record));
    return record;
}

size_t Lengths(CApRecord& device) {
    size_t total = std::strlen(device.GetText(kRpName)) + std::strlen(device.GetText(kRpComment)) +
                   std::strlen(device.GetText(kRpAddress));
    for (int slot = 0; slot < CApRecord::kSlots; ++slot) {
        total += std::strlen(device.GetProfileName(slot));
    }
    ApDataRecord back;
    device.ToApDataRecord(back);
    if (back.name[sizeof(back.name) - 1] != '\0' || back.comment[sizeof(back.comment) - 1] != '\0') {
        std::abort();
    }
    return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const uint8_t reader = data[0] % 5;
    ++data;
    --size;
    size_t total = 0;
    CApRecord device;
    switch (reader) {
        case 0:
            device.FromApDataRecord(Take<ApDataRecord>(data, size));
            total = Lengths(device);
            break;
        case 1: {
            std::vector<BYTE> block(kVerifyBlockSize);
            std::memcpy(block.data(), data, size < block.size() ? size : block.size());
            device.FromVerifyBlock(block.data());
            total = Lengths(device);
            break;
        }
        case 2:
            device.FromRemoteDataRecord(Take<RemoteDataRecord>(data, size));
            total = Lengths(device);
            break;
        case 3: {
            CConnectionEntry entry;
            entry.FromDriverTableEntry(Take<DriverTableEntry>(data, size));
            total = std::strlen(entry.GetText(CConnectionEntry::kLocalName)) +
                    std::strlen(entry.GetText(CConnectionEntry::kRemoteName));
            break;
        }
        default: {
            CClientRecord adapter;
            std::vector<BYTE> block(kInfoBlockSize);
            std::memcpy(block.data(), data, size < block.size() ? size : block.size());
            adapter.FromInfoBlock(block.data());
            adapter.FromClientDataRecord(Take<cfgstore::ClientDataRecord>(data, size));
            total = std::strlen(adapter.GetText(kCpName)) + std::strlen(adapter.GetText(kCpComment)) +
                    std::strlen(adapter.GetText(kCpHabitatName)) + std::strlen(adapter.GetVersionText());
            break;
        }
    }
    return total > 100000 ? 1 : 0;
}

// A device search result comes from the stack service: its device name and the names of its 33
// profile entries are remote devices' texts, UTF-8 or not, and need not end inside their
// fields. Any record must give a row whose texts and description stay within what the record
// holds.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "client/ListItems.h"
#include "client/core/DataPool.h"
#include "platform/base/machine.h"
#include "platform/base/tests/machine_folder.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// A machine of the fuzzer's own, for the data pool's texts.
bool MakeMachine() {
    char pattern[] = "/tmp/zeq-list-item-fuzz-XXXXXX";
    zeq::SetMachineRoot(::mkdtemp(pattern));
    std::atexit([] { zeq::test::RemoveMachineFolder(zeq::MachineRoot()); });
    return DataPool().GetText(148) != nullptr;
}

// The longest line Describe can make: tabs, the profile's name or number (printed signed, so up
// to 11 characters for an identifier from a malformed record), the entry name.
constexpr size_t kLongestLine = 3 + 11 + 4 + sizeof(SearchProfileEntry::name) + 1;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = MakeMachine();
    Check(ready);
    DeviceSearchRecord record{};
    std::memcpy(&record, data, std::min(size, sizeof record));

    CListItemAdapter row(nullptr);
    Check(row.SetFromRecord(&record));
    Check(std::strlen(row.GetText(1)) <= std::max<size_t>(DeviceSearchRecord::kNameSize, 64));
    Check(row.GetText(2) != nullptr);
    int entries = 0;
    while (entries < DeviceSearchRecord::kProfileCount && record.profiles[entries].profileId != 0) {
        ++entries;
    }
    int index = -1;
    if (entries > 0) {
        Check(row.FindProfile(record.profiles[entries - 1].profileId, &index) && index < entries);
    }
    CStr description;
    Check(row.Describe(&description));
    Check(static_cast<size_t>(description.GetLength()) <= static_cast<size_t>(entries) * kLongestLine);
    return 0;
}

// The named objects' handler of the system host, for SYSTEM and an ordinary user on a machine of
// their own: the memory a process is handed allows no more than the list granted it, the name
// goes with the last reference, and one user's objects are bounded.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/byteorder.h"
#include "platform/base/machine.h"
#include "platform/base/tests/machine_folder.h"
#include "platform/registry/principals.h"
#include "platform/registry/registry.h"
#include "platform/syshost/object_service.h"
#include "platform/syshost/sync_state.h"

namespace zeq::syshost {
namespace {

constexpr uid_t kOrdinaryUser = 65534;
constexpr uint32_t kMapping = static_cast<uint32_t>(ObjectKind::Mapping);
constexpr uint32_t kMapRead = kSectionMapRead;
constexpr uint32_t kMapWrite = kSectionMapWrite;
constexpr uint32_t kGenericRead = 0x80000000;
constexpr uint32_t kGenericAll = 0x10000000;

// A reply and the descriptor that came with it (closed with it).
struct Answer {
    uint32_t status = 0;
    uint32_t reference = 0;
    int memory = -1;
    ~Answer() {
        if (memory >= 0) {
            close(memory);
        }
    }
};

class ObjectServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = std::filesystem::temp_directory_path() / ("syshost-objects-unit-" + std::to_string(getpid()));
        SetMachineRoot(m_root);
        ASSERT_TRUE(reg::EnsureMachine());
    }
    void TearDown() override {
        m_system.reset();
        m_user.reset();
        zeq::test::RemoveMachineFolder(m_root);
    }

    static void Ask(ObjectService& as, Op op, uint32_t handle, uint32_t access, std::span<const uint8_t> payload,
                    Answer& answer, uint32_t kind = kMapping) {
        int descriptor = -1;
        const std::vector<uint8_t> frame = as.Handle(Request{op, 1, handle, access, kind, payload}, descriptor);
        const std::optional<Reply> reply = DecodeReply(frame);
        ASSERT_TRUE(reply);
        answer.status = reply->status;
        answer.reference = reply->information;
        answer.memory = descriptor;
    }
    // A mapping of 4096 bytes, or (`kind` given) an event, mutex or semaphore of that start.
    static void Create(ObjectService& as, const std::string& name, Answer& answer,
                       const reg::SecurityDescriptor* security = nullptr, uint32_t kind = kMapping,
                       uint64_t start = 4096) {
        std::vector<uint8_t> payload(kObjectCreateFixed);
        WriteLe64(&payload[0], start);
        WriteLe16(&payload[8], static_cast<uint16_t>(name.size()));
        payload.insert(payload.end(), name.begin(), name.end());
        if (security != nullptr) {
            const std::vector<uint8_t> encoded = reg::EncodeSecurityDescriptor(*security);
            payload.insert(payload.end(), encoded.begin(), encoded.end());
        }
        Ask(as, Op::ObjectCreate, 0, kGenericAll, payload, answer, kind);
    }
    static void Open(ObjectService& as, const std::string& name, uint32_t access, Answer& answer) {
        Ask(as, Op::ObjectOpen, 0, access,
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(name.data()), name.size()), answer);
    }
    static uint32_t Close(ObjectService& as, uint32_t reference) {
        Answer answer;
        Ask(as, Op::ObjectClose, reference, 0, {}, answer);
        return answer.status;
    }

    std::filesystem::path m_root;
    NamedObjects m_objects;
    std::unique_ptr<ObjectService> m_system = std::make_unique<ObjectService>(m_objects, 0, 0);
    std::unique_ptr<ObjectService> m_user = std::make_unique<ObjectService>(m_objects, kOrdinaryUser, 0);
};

TEST_F(ObjectServiceTest, TheMemoryHandedOverAllowsNoMoreThanWasGranted) {
    reg::SecurityDescriptor readers;
    readers.dacl = {reg::Ace{reg::kAccessAllowedAce, 0, kGenericAll, reg::SystemSid()},
                    reg::Ace{reg::kAccessAllowedAce, 0, kGenericRead, reg::InteractiveSid()}};
    Answer made;
    Create(*m_system, "readers", made, &readers);
    ASSERT_EQ(made.status, 0u);
    ASSERT_GE(made.memory, 0);
    EXPECT_NE(ftruncate(made.memory, 8192), 0) << "the size is sealed";
    auto* written = static_cast<char*>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, made.memory, 0));
    ASSERT_NE(written, MAP_FAILED);
    std::strcpy(written, "service data");

    Answer writer;
    Open(*m_user, "readers", kMapWrite, writer);
    EXPECT_EQ(writer.status, 5u);  // ERROR_ACCESS_DENIED
    EXPECT_LT(writer.memory, 0);

    Answer reader;
    Open(*m_user, "readers", kMapRead, reader);
    ASSERT_EQ(reader.status, 0u);
    ASSERT_GE(reader.memory, 0);
    // The kernel itself refuses writing through what the reader got, whatever its process does.
    EXPECT_EQ(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, reader.memory, 0), MAP_FAILED);
    EXPECT_NE(ftruncate(reader.memory, 0), 0);
    auto* read = static_cast<const char*>(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, reader.memory, 0));
    ASSERT_NE(read, MAP_FAILED);
    EXPECT_STREQ(read, "service data");

    // Another user's create of the name asks for all rights: refused, the object untouched.
    Answer squatter;
    Create(*m_user, "readers", squatter);
    EXPECT_EQ(squatter.status, 5u);
    EXPECT_STREQ(read, "service data");
    munmap(const_cast<char*>(read), 4096);
    munmap(written, 4096);
}

// An event's, mutex's or semaphore's memory is the page of its state, laid out by the host as its
// creator asked before anyone can open it; a start no object could have is refused, and a caller
// granted nothing gets no page.
TEST_F(ObjectServiceTest, ASynchronisationObjectsPageIsLaidOutByTheHost) {
    constexpr auto kEvent = static_cast<uint32_t>(ObjectKind::Event);
    constexpr auto kSemaphore = static_cast<uint32_t>(ObjectKind::Semaphore);
    reg::SecurityDescriptor serviceOnly;
    serviceOnly.dacl = {reg::Ace{reg::kAccessAllowedAce, 0, kGenericAll, reg::SystemSid()}};
    Answer made;
    Create(*m_system, "service-event", made, &serviceOnly, kEvent, 1 | (uint64_t{1} << 32));  // set, manual reset
    ASSERT_EQ(made.status, 0u);
    auto* page = static_cast<SyncState*>(mmap(nullptr, kSyncPageSize, PROT_READ, MAP_SHARED, made.memory, 0));
    ASSERT_NE(page, MAP_FAILED);
    EXPECT_EQ(page->kind, kEvent);
    EXPECT_EQ(page->count, 1);
    EXPECT_EQ(page->manualReset, 1u);
    munmap(page, kSyncPageSize);

    Answer denied;
    Ask(*m_user, Op::ObjectOpen, 0, 0x00100000 /* SYNCHRONIZE */, std::span<const uint8_t>(
        reinterpret_cast<const uint8_t*>("service-event"), 13), denied, kEvent);
    EXPECT_EQ(denied.status, 5u);
    EXPECT_LT(denied.memory, 0);

    Answer overfull;
    Create(*m_user, "overfull", overfull, nullptr, kSemaphore, 3 | (uint64_t{2} << 32));
    EXPECT_EQ(overfull.status, 87u);  // ERROR_INVALID_PARAMETER
    Answer open;
    Create(*m_user, "open-semaphore", open, nullptr, kSemaphore, 0 | (uint64_t{2} << 32));
    ASSERT_EQ(open.status, 0u);
    Answer nothing;
    Ask(*m_system, Op::ObjectOpen, 0, 0, std::span<const uint8_t>(
        reinterpret_cast<const uint8_t*>("open-semaphore"), 14), nothing, kSemaphore);
    EXPECT_EQ(nothing.status, 0u);
    EXPECT_LT(nothing.memory, 0) << "no right, no page";
}

// A user who makes the mapping a service will make, open to everyone, neither blocks the service
// nor hands it the user's memory: the service's create takes the name for a new object, and what
// opens the name afterwards gets the service's. The user keeps its own object, nameless.
TEST_F(ObjectServiceTest, AUserCannotPlantTheObjectAServiceMakes) {
    Answer planted;
    Create(*m_user, "service-queue", planted);
    ASSERT_EQ(planted.status, 0u);
    auto* plantedView = static_cast<char*>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, planted.memory, 0));
    ASSERT_NE(plantedView, MAP_FAILED);
    std::strcpy(plantedView, "planted");

    Answer made;
    Create(*m_system, "service-queue", made);
    ASSERT_EQ(made.status, 0u);
    auto* view = static_cast<char*>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, made.memory, 0));
    ASSERT_NE(view, MAP_FAILED);
    EXPECT_EQ(view[0], 0) << "a new object, not the planted one";
    std::strcpy(view, "service");

    Answer opened;
    Open(*m_user, "service-queue", kMapRead, opened);
    ASSERT_EQ(opened.status, 0u);
    auto* seen = static_cast<const char*>(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, opened.memory, 0));
    ASSERT_NE(seen, MAP_FAILED);
    EXPECT_STREQ(seen, "service");
    EXPECT_STREQ(plantedView, "planted");
    // Given back, the planted object takes the service's name with it no more.
    EXPECT_EQ(Close(*m_user, planted.reference), 0u);
    Answer again;
    Open(*m_user, "service-queue", kMapRead, again);
    EXPECT_EQ(again.status, 0u);
    munmap(const_cast<char*>(seen), 4096);
    munmap(view, 4096);
    munmap(plantedView, 4096);
}

TEST_F(ObjectServiceTest, TheNameGoesWithItsLastReferenceOrItsProcess) {
    Answer made;
    Create(*m_user, "short-lived", made);
    ASSERT_EQ(made.status, 0u);
    Answer opened;
    Open(*m_system, "short-lived", kMapRead | kMapWrite, opened);
    ASSERT_EQ(opened.status, 0u);
    EXPECT_EQ(Close(*m_user, made.reference), 0u);
    EXPECT_EQ(Close(*m_user, made.reference), 6u) << "ERROR_INVALID_HANDLE: given back already";
    Answer still;
    Open(*m_user, "short-lived", kMapRead, still);
    EXPECT_EQ(still.status, 0u) << "SYSTEM still holds it";
    m_system.reset();  // its connection ended
    EXPECT_EQ(Close(*m_user, still.reference), 0u);
    Answer gone;
    Open(*m_user, "short-lived", kMapRead, gone);
    EXPECT_EQ(gone.status, 2u);  // ERROR_FILE_NOT_FOUND
}

TEST_F(ObjectServiceTest, AnOrdinaryUserMakesItsShareOfObjectsAndSystemStillMakesHis) {
    std::vector<uint32_t> references;
    for (size_t i = 0; i < kMaxObjectsPerUser; ++i) {
        Answer made;
        Create(*m_user, "flood-" + std::to_string(i), made);
        ASSERT_EQ(made.status, 0u) << i;
        references.push_back(made.reference);
    }
    Answer beyond;
    Create(*m_user, "one-too-many", beyond);
    EXPECT_EQ(beyond.status, 1450u);  // ERROR_NO_SYSTEM_RESOURCES
    Answer system;
    Create(*m_system, "the-services", system);
    EXPECT_EQ(system.status, 0u);
    EXPECT_EQ(Close(*m_user, references.back()), 0u);
    Answer again;
    Create(*m_user, "one-too-many", again);
    EXPECT_EQ(again.status, 0u) << "a gone object leaves room";
}

}  // namespace
}  // namespace zeq::syshost

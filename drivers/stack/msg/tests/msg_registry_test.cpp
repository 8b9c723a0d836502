// The application registry: registration, PLCI slots, lookups by management PLCI and by profile
// name.
#include <cstring>

#include "drivers/stack/msg/appl_registry.h"
#include "drivers/stack/msg/plci.h"
#include "drivers/stack/msg/tests/msg_fakes.h"
#include "drivers/stack/stack_utils.h"

namespace msgtest {
namespace {

using RegistryTest = MsgTest;

// Walks one application through its life: refused while the core does not know it, accepted with
// the core's limits copied into its record, released once, and answered with 1 on a second
// release. The count behind Bt_HasApplications must follow each step.
TEST_F(RegistryTest, RegistrationCopiesTheCoreValuesAndCounts) {
    EXPECT_EQ(Bt_RegisterApplication(1), BT_INFO_NOT_REGISTERED);
    EXPECT_FALSE(Bt_HasApplications());
    // The arguments after the id are the block count, block length and connection count, checked
    // below in that order.
    CoreRegister(1, 5, 1024, 3);
    ASSERT_EQ(Bt_RegisterApplication(1), 0u);
    const BtApplRecord* appl = Bt_FindApplication(1);
    ASSERT_NE(appl, nullptr);
    EXPECT_EQ(appl->ApplID, 1);
    EXPECT_EQ(appl->MaxBDataBlocks, 5u);
    EXPECT_EQ(appl->MaxBDataLen, 1024u);
    EXPECT_EQ(appl->MaxLogicalConnection, 3u);
    EXPECT_TRUE(Bt_HasApplications());
    EXPECT_EQ(Bt_ReleaseApplication(1), 0u);
    EXPECT_EQ(Bt_ReleaseApplication(1), 1u);
    EXPECT_FALSE(Bt_HasApplications());
    Bt_DecApplCount();  // not below 0
    EXPECT_FALSE(Bt_HasApplications());
}

TEST_F(RegistryTest, TenPlciSlotsThenNoMore) {
    CoreRegister(2);
    ASSERT_EQ(Bt_RegisterApplication(2), 0u);
    // One record more than there are slots, to provoke the refusal.
    PlciRecord plcis[PLCI_COUNT + 1] = {};
    EXPECT_EQ(Bt_ApplAddPlci(1, &plcis[0]), BT_INFO_NOT_REGISTERED);
    for (uint32_t i = 0; i < PLCI_COUNT; ++i) {
        ASSERT_EQ(Bt_ApplAddPlci(2, &plcis[i]), 0u) << i;
    }
    EXPECT_EQ(Bt_ApplAddPlci(2, &plcis[PLCI_COUNT]), BT_INFO_NO_PLCI_SLOT);
    EXPECT_EQ(Bt_ApplOwnsPlci(2, &plcis[3]), 1u);
    EXPECT_EQ(Bt_ApplOwnsPlci(2, &plcis[PLCI_COUNT]), 0u);
    EXPECT_EQ(Bt_ApplRemovePlci(2, &plcis[3]), 0u);
    EXPECT_EQ(Bt_ApplRemovePlci(2, &plcis[3]), BT_INFO_PLCI_NOT_FOUND);
    EXPECT_EQ(Bt_ApplOwnsPlci(2, &plcis[3]), 0u);
    EXPECT_EQ(Bt_ApplAddPlci(2, &plcis[PLCI_COUNT]), 0u);  // the freed slot is taken again
    // The registry holds addresses of this local array, so all of them must go before the test
    // returns. Slot 3 was already removed; its result is ignored.
    for (uint32_t i = 0; i <= PLCI_COUNT; ++i) {
        Bt_ApplRemovePlci(2, &plcis[i]);
    }
}

// Each application misses or meets one condition: the first has another profile, the second a
// management PLCI not in use, the third both the profile and the use. The lookup must pass over
// the first two.
TEST_F(RegistryTest, ManagementApplicationIsTheFirstWithAManagementPlciInUse) {
    for (uint32_t id = 1; id <= 3; ++id) {
        CoreRegister(id);
        ASSERT_EQ(Bt_RegisterApplication(id), 0u);
    }
    PlciRecord serial{}, unused{}, management{};
    serial.InUse = PLCI_IN_USE;
    serial.ProfileId = BT_PROFILE_SPP;
    unused.ProfileId = BT_PROFILE_MANAGEMENT;  // not in use
    management.InUse = PLCI_IN_USE;
    management.ProfileId = BT_PROFILE_MANAGEMENT;
    Bt_ApplAddPlci(1, &serial);
    Bt_ApplAddPlci(2, &unused);
    EXPECT_EQ(Bt_FindManagementAppl(), nullptr);
    Bt_ApplAddPlci(3, &management);
    EXPECT_EQ(Bt_FindManagementAppl(), Bt_FindApplication(3));
    EXPECT_EQ(Bt_GetManagementPlci(Bt_FindApplication(3)), &management);
    Bt_ApplRemovePlci(1, &serial);
    Bt_ApplRemovePlci(2, &unused);
    Bt_ApplRemovePlci(3, &management);
}

// The first argument is the previous hit, and the search resumes after it; nullptr starts from the
// beginning. Applications 1 and 3 hold the name in the client set and 2 in the server set, so a
// client walk gives 1, 3, then nullptr.
TEST_F(RegistryTest, FindByProfileNameWalksApplicationsInUseBySetAndExactName) {
    for (uint32_t id = 1; id <= 3; ++id) {
        CoreRegister(id);
        ASSERT_EQ(Bt_RegisterApplication(id), 0u);
    }
    BtApplRecord* a1 = Bt_FindApplication(1);
    BtApplRecord* a3 = Bt_FindApplication(3);
    ASSERT_EQ(Bt_ApplSetProfile(a1, BT_SET_CLIENT, 4, "Port", 4), 0u);
    ASSERT_EQ(Bt_ApplSetProfile(a3, BT_SET_CLIENT, 4, "Port", 4), 0u);
    ASSERT_EQ(Bt_ApplSetProfile(Bt_FindApplication(2), BT_SET_SERVER, 4, "Port", 4), 0u);

    EXPECT_EQ(Bt_FindApplByProfileName(nullptr, BT_SET_CLIENT, 4, "Port"), a1);
    EXPECT_EQ(Bt_FindApplByProfileName(a1, BT_SET_CLIENT, 4, "Port"), a3);
    EXPECT_EQ(Bt_FindApplByProfileName(a3, BT_SET_CLIENT, 4, "Port"), nullptr);
    EXPECT_EQ(Bt_FindApplByProfileName(nullptr, BT_SET_CLIENT, 4, "port"), nullptr);
    EXPECT_EQ(Bt_FindApplByProfileName(nullptr, BT_SET_SERVER, 4, "Port"), Bt_FindApplication(2));
    // An unknown set, and the profile numbers 64 and 0 below, must give nullptr like any other
    // miss.
    EXPECT_EQ(Bt_FindApplByProfileName(nullptr, 2, 4, "Port"), nullptr);
    EXPECT_EQ(Bt_FindApplByProfileName(nullptr, BT_SET_CLIENT, 64, "Port"), nullptr);
    EXPECT_EQ(Bt_FindApplByProfileName(nullptr, BT_SET_CLIENT, 0, "Port"), nullptr);

    // A replaced name is the only one; a cleared profile is found no more.
    ASSERT_EQ(Bt_ApplSetProfile(a1, BT_SET_CLIENT, 4, "Modem line", 5), 0u);
    // The length 5 cuts "Modem line" to "Modem", and the stored name is terminated.
    EXPECT_STREQ(Bt_ApplProfileName(a1, BT_SET_CLIENT, 4), "Modem");
    // Application 1 no longer answers to "Port", so the walk reaches 3 at once.
    EXPECT_EQ(Bt_FindApplByProfileName(nullptr, BT_SET_CLIENT, 4, "Port"), a3);
    Bt_ApplClearProfile(a3, BT_SET_CLIENT, 4);
    // Profile 4 was the only client profile, so clearing it must empty the mask as well as the
    // name.
    EXPECT_EQ(a3->ClientProfiles, 0u);
    EXPECT_EQ(Bt_ApplProfileName(a3, BT_SET_CLIENT, 4), nullptr);
    EXPECT_EQ(Bt_FindApplByProfileName(nullptr, BT_SET_CLIENT, 4, "Port"), nullptr);

    // A released application is skipped.
    Bt_ReleaseApplication(1);
    // Application 1 was the sole holder of "Modem"; its record pointer a1 must not be used from
    // here on.
    EXPECT_EQ(Bt_FindApplByProfileName(nullptr, BT_SET_CLIENT, 4, "Modem"), nullptr);
}

}  // namespace
}  // namespace msgtest

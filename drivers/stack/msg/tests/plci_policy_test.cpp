// The link policy word of a set-up, over every security mode, requested role and current role
// and the default word of every ProfileId, against the rules written bit by bit; and the
// per-profile tables.
#include <gtest/gtest.h>

#include <initializer_list>

#include "drivers/stack/msg/plci_internal.h"

namespace zeq::stack::test {
namespace {

// Bit positions count from 0 and must stay within 0 to 31, since a shift by 32 or more is
// undefined; the unsigned 1u keeps a shift into bit 31 well defined.
uint32_t Set(uint32_t word, std::initializer_list<int> bits) {
    for (int bit : bits) {
        word |= 1u << bit;
    }
    return word;
}

uint32_t Clear(uint32_t word, std::initializer_list<int> bits) {
    for (int bit : bits) {
        word &= ~(1u << bit);
    }
    return word;
}

// The rules as written: start from the default, name bit 6, no bit above 20; security bits 8-11,
// 16, 17; role bits 12-15.
uint32_t Expected(uint32_t d, uint32_t security, uint32_t role, uint32_t current) {
    // Bit 6 and the clearing of bits 21 to 31 apply whatever the arguments. No later step touches
    // those bits, and the security and role groups share no bit, so the order of the two groups
    // does not matter.
    uint32_t w = Set(d, {6});
    for (int bit = 21; bit < 32; ++bit) {
        w = Clear(w, {bit});
    }
    // Security 0 and 4 match neither branch and keep the default's security bits. With default
    // 0x38 and security 2, bit 6 gives 0x78, then bits 8 and 10 give 0x578.
    if (security == 1) {
        w = Clear(Set(w, {9, 11, 17}), {8, 10, 16});
    } else if (security == 2 || security == 3) {
        w = Clear(Set(w, {8, 10}), {9, 11, 16, 17});
    }
    // Bit 13 is written in both cases, so a default's own bit 13 cannot survive roles 3 to 6.
    // Roles 3 and 4 set it when current is 1, roles 5 and 6 when it is 0. Default 0x1578 with role
    // 4 and current 1 gains bits 13 and 15 and becomes 0xB578.
    const auto switchIf = [&](uint32_t word, bool ask) { return ask ? Set(word, {13}) : Clear(word, {13}); };
    switch (role) {
        case 1: w = Clear(Set(w, {12}), {13, 14, 15}); break;
        case 2: w = Clear(w, {12, 13, 14, 15}); break;
        case 3: w = switchIf(Clear(Set(w, {12}), {14, 15}), current == 1); break;
        case 4: w = switchIf(Clear(Set(w, {12, 15}), {14}), current == 1); break;
        case 5: w = switchIf(Clear(Set(w, {12, 14}), {15}), current == 0); break;
        case 6: w = switchIf(Set(w, {12, 14, 15}), current == 0); break;
        // Roles 0 and 7 leave bits 12 to 15 as the default has them.
        default: break;
    }
    return w;
}

// Both ranges run past the values that have rules, so security 4 and role 7 check that an unknown
// value changes nothing. The loops make 64 * 5 * 8 * 2 = 5120 comparisons, and the first mismatch
// ends the test.
TEST(PlciPolicyWord, FollowsSecurityModeAndRoleForEveryProfileDefault) {
    for (uint32_t profile = 0; profile < 64; ++profile) {
        const uint32_t d = Plci_DefaultPolicy(profile);
        for (uint32_t security = 0; security <= 4; ++security) {
            for (uint32_t role = 0; role <= 7; ++role) {
                for (uint32_t current = 0; current <= 1; ++current) {
                    ASSERT_EQ(Plci_BuildPolicyWord(d, security, role, current), Expected(d, security, role, current))
                        << "profile " << profile << " security " << security << " role " << role << " current "
                        << current;
                }
            }
        }
    }
}

TEST(PlciPolicyWord, HighBitsOfAnyDefaultAreCleared) {
    // Security 0 and role 0 add no rule, which leaves the two unconditional steps: bits 0 to 20
    // survive, and 2^21 - 1 is 0x1FFFFF.
    EXPECT_EQ(Plci_BuildPolicyWord(0xFFFFFFFFu, 0, 0, 0), 0x001FFFFFu);
    EXPECT_EQ(Plci_BuildPolicyWord(0, 0, 0, 0), 0x40u) << "the remote name is always asked for";
}

TEST(PlciTables, DefaultPolicyBySupportedProfile) {
    struct Row {
        uint32_t profile, word;
        bool supported;
    };
    // The word and the support flag are independent: profile 5 has the same word as profile 4 but
    // is not supported, so neither can be derived from the other.
    for (const Row& row : std::initializer_list<Row>{{0, 0x38, true},    {1, 0x1578, true},  {4, 0x1578, true},
                                                     {5, 0x1578, false}, {8, 0, false},      {12, 0, false},
                                                     {13, 0x1578, true}, {16, 0xB578, true}, {17, 0, false},
                                                     {59, 0x1158, true}, {60, 0x78, true},   {61, 0x78, false},
                                                     {62, 0x58, false},  {63, 0x58, true}}) {
        EXPECT_EQ(Plci_DefaultPolicy(row.profile), row.word) << row.profile;
        EXPECT_EQ(Plci_IsProfileSupported(row.profile), row.supported) << row.profile;
    }
    // 64 is the first value past the ids 0 to 63 and must be answered with false.
    EXPECT_FALSE(Plci_IsProfileSupported(64));
}

TEST(PlciTables, LayerReasonsByCause) {
    struct Row {
        uint32_t code, bnep, other;
    };
    // The flag changes the answer for causes 6, 7 and 8: cause 6 gives 0x6604 with it and 0x6601
    // without. Cause 0 stays 0 in both columns, and 9 gives the general 0x66FF.
    for (const Row& row : std::initializer_list<Row>{{0, 0, 0},
                                                     {1, 0x6500, 0x6500},
                                                     {2, 0x6505, 0x6505},
                                                     {3, 0x6502, 0x6502},
                                                     {4, 0x6501, 0x6501},
                                                     {5, 0x6602, 0x6602},
                                                     {6, 0x6604, 0x6601},
                                                     {7, 0x6601, 0x66FF},
                                                     {8, 0x6503, 0x66FF},
                                                     {9, 0x66FF, 0x66FF}}) {
        EXPECT_EQ(Plci_LayerReason(row.code, true), row.bnep) << row.code;
        EXPECT_EQ(Plci_LayerReason(row.code, false), row.other) << row.code;
    }
}

}  // namespace
}  // namespace zeq::stack::test

// Property: a random valid record of every layout, encoded, decoded and encoded again, gives the
// same bytes, and the decoded record holds the same fields. Built against each table variant.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>

#include "drivers/stack/msg/btmsg_tables.h"
#include "drivers/stack/msg/tests/btmsg_test_util.h"

namespace btmsg_test {
namespace {

using btmsg::Layout;

// One message to test; the selector matters for BT_FACILITY alone and is 0 for every other
// command.
struct MessageCase {
    uint8_t command;
    uint8_t subcommand;
    uint16_t selector;
};

// Tries all 65536 command and subcommand pairs and keeps those that CommandAccepted passes, so the
// list follows the tables this test is built against.
std::vector<MessageCase> EveryCodableMessage() {
    std::vector<MessageCase> cases;
    for (int cmd = 0; cmd < 256; ++cmd) {
        for (int sub = 0; sub < 256; ++sub) {
            const auto c = static_cast<uint8_t>(cmd);
            const auto s = static_cast<uint8_t>(sub);
            if (!btmsg::CommandAccepted(c, s)) {
                continue;
            }
            // At 80 records a case, three subcommands cost 240 records where all 256 would cost
            // 20480.
            if (c == BT_RELEASE && s != 0x00 && s != BT_REQ && s != 0x42) {
                continue;  // any subcommand; three are enough
            }
            if (c != BT_FACILITY) {
                cases.push_back({c, s, 0});
                continue;
            }
            // The bound is inclusive, so BT_FAC_MAX itself is tried. One accepted pair can give
            // many cases, one for each selector that is defined for this subcommand or is raw.
            for (uint16_t sel = 0; sel <= BT_FAC_MAX; ++sel) {
                if (btmsg::FacilityDefined(sel, s) || btmsg::FacilityRaw(sel)) {
                    cases.push_back({c, s, sel});
                }
            }
        }
    }
    return cases;
}

// Makes random records for one message after another. The random state, the structure pool and the
// set of filled layouts are shared by all of them. Records hold pointers into the pool, so the
// generator must outlive every record it made.
class RecordGenerator {
public:
    explicit RecordGenerator(uint32_t seed) : rng_(seed) {}

    // A random record of this message that the codec can code.
    void Make(const MessageCase& c, BtMsgRecord* r) {
        // Values that BtMsg_Init gets for choosing layouts: the first is the selector, or the
        // Lower Layer Settings for BT_CONNECT; the second is used for the SDP server profile only.
        uint32_t block[2] = {c.selector, 0};
        if (c.command == BT_CONNECT) {
            // Half the picks are certain to be 0 and a quarter 1; the last quarter is any 16-bit
            // value.
            block[0] = Pick({0, 0, 1, Below(0x10000)});  // Lower Layer Settings
        }
        if (c.command == BT_FACILITY && c.selector == BT_FAC_SDP_SERVER) {
            block[1] = Pick({2, 3, 3, 4, Below(70)});  // Profile; 64 and up have no row
        }
        // A failing ASSERT returns without a value, so Make has to be void and hands the record
        // back through r.
        ASSERT_EQ(BtMsg_Init(r, static_cast<uint16_t>(Below(0x10000)), c.command, c.subcommand,
                             static_cast<uint16_t>(Below(0x10000)), static_cast<uint32_t>(rng_()),
                             block, 2),
                  0);
        // The layout is looked up from the record itself, so this must come after BtMsg_Init has
        // set the fields that choose it.
        const Layout* layout = nullptr;
        ASSERT_EQ(btmsg::MessageLayout(*r, &layout), btmsg::kOk);
        Fill(r, 0, *layout);
    }

    // Holds layout addresses, which the test compares with the addresses of the rows in
    // btmsg::kTables.
    const std::set<const Layout*>& Filled() const { return filled_; }

private:
    // Gives 0 to n - 1; n must not be 0.
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
    uint32_t Pick(std::initializer_list<uint32_t> values) {
        return values.begin()[Below(static_cast<uint32_t>(values.size()))];
    }

    // Fields that chose layouts stay as BtMsg_Init set them. (Fields of other messages share
    // their offsets, so the message decides.)
    static bool ChoosesLayouts(const BtMsgRecord& r, const btmsg::Element& e) {
        // Overwriting such a field with random bits would make the record name another layout than
        // the one being filled. The selector is tested first, so it is left alone in every
        // message.
        if (e.field == offsetof(BtMsgRecord, FacilitySelector)) {
            return true;
        }
        if (r.Command == BT_CONNECT && r.Subcommand == BT_REQ) {
            return e.field ==
                   offsetof(BtMsgRecord, ConnectReq.ServiceDescription.LowerLayerSettings);
        }
        if (r.Command == BT_CONNECT && r.Subcommand == BT_RESP) {
            return e.field ==
                   offsetof(BtMsgRecord, ConnectResp.ServiceDescription.LowerLayerSettings);
        }
        if (r.Command == BT_FACILITY && r.Subcommand == BT_REQ &&
            r.FacilitySelector == BT_FAC_SDP_SERVER) {
            return e.field == offsetof(BtMsgRecord, FacDepParams.SdpServer.Profile);
        }
        return false;
    }

    // Walks one layout up to BtKindEnd and recurses into nested structures. Element offsets count
    // from the start of the whole record at every level, so the recursion passes the same r and
    // changes only level and layout.
    void Fill(BtMsgRecord* r, unsigned level, const Layout& layout) {
        filled_.insert(&layout);
        auto* base = reinterpret_cast<uint8_t*>(r);
        unsigned nested = 0;
        for (const btmsg::Element* e = layout.elements; e->kind != BtKindEnd; ++e) {
            uint8_t* field = base + e->field;
            if (ChoosesLayouts(*r, *e)) {
                continue;
            }
            switch (e->kind) {
                case BtKindByte:
                case BtKindWord:
                case BtKindDword:
                case BtKindQword: {
                    const uint64_t v = static_cast<uint64_t>(rng_()) << 32 | rng_();
                    const size_t width = e->kind == BtKindByte    ? 1
                                         : e->kind == BtKindWord  ? 2
                                         : e->kind == BtKindDword ? 4
                                                                  : 8;
                    // For v = 0x1122334455667788 a word field receives the bytes 88 77, which is
                    // 0x7788.
                    std::memcpy(field, &v, width);  // little-endian host: the low bytes
                    break;
                }
                case BtKindStruct: {
                    const BtStruct s = structs_.Random(rng_);
                    // Copies the pointer, not the bytes it points to; those stay in structs_.
                    std::memcpy(field, &s, sizeof s);
                    break;
                }
                case BtKindNested: {
                    // NestedLayout identifies a structure by its position among the nested ones of
                    // this layout, counted from 1, so empty ones count too.
                    ++nested;
                    const Layout* inner = nullptr;
                    uint32_t empty = 1;
                    // Without a layout, or with one that has no parameters, the structure stays
                    // marked empty. Otherwise one in six is made empty, so both forms get coded.
                    if (btmsg::NestedLayout(*r, level + 1, nested, &inner) == btmsg::kOk &&
                        inner->elements->kind != BtKindEnd) {
                        empty = Below(6) == 0 ? 1 : 0;
                    }
                    // The element's own field is a 32-bit flag, nonzero for empty; the parameters
                    // lie at their own offsets in the record.
                    std::memcpy(field, &empty, sizeof empty);
                    if (empty == 0) {
                        Fill(r, level + 1, *inner);
                    }
                    break;
                }
                default:
                    // A kind added to the tables without a case here fails the test instead of
                    // leaving its field unfilled.
                    FAIL() << "kind " << int(e->kind);
            }
        }
    }

    std::mt19937 rng_;
    StructPool structs_;
    std::set<const Layout*> filled_;
};

TEST(BtMsgProperty, EncodeDecodeEncodeGivesTheSameBytesAndFields) {
    RecordGenerator gen(20261214);
    const std::vector<MessageCase> cases = EveryCodableMessage();
    // With few or no cases the loops below would pass without testing much.
    ASSERT_GT(cases.size(), 100u);
    for (const MessageCase& c : cases) {
        for (int i = 0; i < 80; ++i) {
            BtMsgRecord r;
            gen.Make(c, &r);
            Bytes first;
            // 0xFFFF is the largest message the 16-bit length can state, so the buffer size is no
            // reason for a failure.
            ASSERT_EQ(Encode(r, &first, 0xFFFF), BT_INFO_SUCCESS)
                << std::hex << int(c.command) << " " << int(c.subcommand) << " " << c.selector;
            // Declared before d because the decoded record points into this block.
            Exact m(first);
            BtMsgRecord d;
            // A record used before: the decoder clears what the message has, nothing more.
            std::memset(&d, 0xA5, sizeof d);
            ASSERT_EQ(m.Decode(&d), BT_INFO_SUCCESS) << ToHex(first);
            Bytes second;
            ASSERT_EQ(Encode(d, &second, 0xFFFF), BT_INFO_SUCCESS) << ToHex(first);
            ASSERT_EQ(ToHex(second), ToHex(first));
            // Equal bytes alone would not show a field that the encoder leaves out both times;
            // comparing the listed values does.
            ASSERT_EQ(Fields(d), Fields(r)) << ToHex(first);
            ASSERT_EQ(d.ApplID, r.ApplID);
            ASSERT_EQ(d.MessageNumber, r.MessageNumber);
            ASSERT_EQ(d.Length, first.size());
        }
    }
    // Every layout that has parameters was filled at least once.
    for (unsigned level = 0; level < btmsg::kLevels; ++level) {
        // Rows without elements, or with the end mark alone, are passed over: there is nothing in
        // them to fill. EXPECT keeps going, so one run names every row that was missed.
        const btmsg::Level& t = btmsg::kTables[level];
        for (uint32_t row = 0; row < t.count; ++row) {
            const Layout& l = t.layouts[row];
            if (l.elements != nullptr && l.elements->kind != BtKindEnd) {
                EXPECT_TRUE(gen.Filled().count(&l)) << "level " << level << " row " << row;
            }
        }
    }
}

}  // namespace
}  // namespace btmsg_test

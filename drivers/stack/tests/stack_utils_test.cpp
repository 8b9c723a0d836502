// Struct lengths and the driver version text.
#include "drivers/stack/stack_utils.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<UCHAR>;

TEST(StackUtilsTest, StructLengthsTakeOneByteUpTo254AndThreeAbove) {
    struct Case {
        ULONG length;
        Bytes written;
    };
    for (const Case& c : {Case{0, {0x00}}, Case{254, {0xFE}}, Case{255, {0xFF, 0xFF, 0x00}},
                          Case{0x1234, {0xFF, 0x34, 0x12}}}) {
        SCOPED_TRACE(c.length);
        UCHAR buffer[4] = {0xAA, 0xAA, 0xAA, 0xAA};
        const PUCHAR end = Bt_PutStructLength(buffer, c.length);
        EXPECT_EQ(Bytes(buffer, end), c.written);
        EXPECT_EQ(buffer[c.written.size()], 0xAA) << "nothing written behind";
        ULONG read = 0;
        EXPECT_EQ(Bt_GetStructLength(buffer, &read), end);
        EXPECT_EQ(read, c.length);
    }
    UCHAR buffer[8] = {};
    const PUCHAR end = Bt_PutStruct(buffer, "abc", 3);
    EXPECT_EQ(Bytes(buffer, end), (Bytes{3, 'a', 'b', 'c'}));
}

TEST(StackUtilsTest, TheVersionTextComesFromTheRevisionBanner) {
    struct Case {
        const char* banner;
        const char* text;
    };
    for (const Case& c : {
             Case{"[Qmsi=$ProjectRevision: 1.65.1.4 $]", "01.00.65"},
             Case{"[Qmsi=$ProjectRevision: 1.165 $]", "01.01.65"},
             Case{"[Qmsi=$ProjectRevision: 2.7 $]", "02.00.07"},
             Case{"[Qmsi=$ProjectRevision: .42 $]", "00.00.42"},  // the dot where the major is
             Case{"[Qmsi=$ProjectRevision: 1.9999999 $]", "01.99999"},  // cut to the text's size
             Case{"[Qmsi=$ProjectRevision: 3 $]", "03.00.00"},
             Case{"[Qmsi=", "00.00.00"},
         }) {
        SCOPED_TRACE(c.banner);
        CHAR text[BT_VERSION_TEXT_SIZE];
        Bt_FormatRevision(c.banner, text);
        EXPECT_STREQ(text, c.text);
    }
}

}  // namespace

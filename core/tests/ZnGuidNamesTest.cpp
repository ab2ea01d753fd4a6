/*
 * Checks that a GUID prints in upper-case registry form and that names registered for GUIDs are
 * found, replaced and matched on the whole value.
 */
#include "core/ZnGuidNames.h"

#include <gtest/gtest.h>

TEST(GuidNames, RegistryFormAndNameTable) {
    // The ASF header object's GUID as the registry writes it.
    const ZnGuid header{0x75B22630, 0x668E, 0x11CF, {0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C}};
    EXPECT_EQ(GuidToString(header), u"{75B22630-668E-11CF-A6D9-00AA0062CE6C}");
    EXPECT_EQ(GuidToString(ZnGuid{}), u"{00000000-0000-0000-0000-000000000000}");

    const ZnGuid unknown{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(GetGuidName(unknown), u"");
    // A failed lookup must leave the caller's string untouched.
    std::u16string name = u"kept";
    EXPECT_FALSE(AccessGuidName(name, unknown, false));
    EXPECT_EQ(name, u"kept");

    RegisterGuidName(header, u"ASF_Header_Object");
    EXPECT_EQ(GetGuidName(header), u"ASF_Header_Object");
    name = u"Header";
    EXPECT_TRUE(AccessGuidName(name, header, true)); // replaces
    EXPECT_EQ(GetGuidName(header), u"Header");
    // One flipped bit in the last byte, 0x6C to 0x6D, must miss.
    ZnGuid near = header;
    near.data4[7] ^= 1;
    EXPECT_EQ(GetGuidName(near), u"");
}

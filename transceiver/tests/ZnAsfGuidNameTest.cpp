/*
 * Checks a table that pairs ASF GUIDs with names, and the lookup by GUID, against the same pairs
 * written out as text. The table is compared entry by entry in order, after FromText and Narrow
 * have brought both sides to comparable types. The registration test covers a GUID that stands
 * under two names, where the later name must win. The last test ties the AsfGuid constants to the
 * names that the lookup gives for them.
 */
#include "transceiver/ZnAsfGuidName.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// Reads the registry form "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX".
ZnGuid FromText(const std::string& text)
{
    ZnGuid guid;
    guid.data1 = static_cast<uint32_t>(std::stoul(text.substr(0, 8), nullptr, 16));
    guid.data2 = static_cast<uint16_t>(std::stoul(text.substr(9, 4), nullptr, 16));
    guid.data3 = static_cast<uint16_t>(std::stoul(text.substr(14, 4), nullptr, 16));
    // The last two groups are bytes in reading order, not numbers like the three before, so they
    // are joined without the dash and cut into pairs: "A6D9" and "00AA0062CE6C" give A6 D9 00 AA
    // 00 62 CE 6C.
    const std::string rest = text.substr(19, 4) + text.substr(24, 12);
    for (int i = 0; i < 8; ++i)
        guid.data4[i] = static_cast<uint8_t>(std::stoul(rest.substr(2 * i, 2), nullptr, 16));
    return guid;
}

// A null text gives an empty string, so a GUID without a name fails the comparison instead of
// crashing the test. Each unit is cut to its low byte, which is enough for the ASCII names
// compared here.
std::string Narrow(const char16_t* text)
{
    std::string out;
    for (; text && *text; ++text)
        out.push_back(static_cast<char>(*text));
    return out;
}

struct NameCase { const char* name; const char* guid; };

// The order counts, because entries are compared by index. IID_MmsReserved1 and IID_MmsHeader2
// share one GUID, and the registration test relies on IID_MmsHeader2 being the later of the two.
const NameCase kTable[] = {
    {"IID_MmsAsfHeader", "75B22630-668E-11CF-A6D9-00AA0062CE6C"},
    {"IID_MmsData", "75B22636-668E-11CF-A6D9-00AA0062CE6C"},
    {"IID_MmsSimpleIndex", "33000890-E5B1-11CF-89F4-00A0C90349CB"},
    {"IID_MmsFileProperties", "8CABDCA1-A947-11CF-8EE4-00C00C205365"},
    {"IID_MmsStreamHeader", "B7DC0791-A9B7-11CF-8EE6-00C00C205365"},
    {"IID_MmsStreamBitrateProperties", "7BF875CE-468D-11D1-8D82-006097C9A2B2"},
    {"IID_MmsContentDescription", "75B22633-668E-11CF-A6D9-00AA0062CE6C"},
    {"IID_MmsExtendedContentEncryption", "298AE614-2622-4C17-B935-DAE07EE9289C"},
    {"IID_MmsScriptCommand", "1EFB1A30-0B62-11D0-A39B-00A0C90348F6"},
    {"IID_MmsMarker", "F487CD01-A951-11CF-8EE6-00C00C205365"},
    {"IID_MmsHeaderExtension", "5FBF03B5-A92E-11CF-8EE3-00C00C205365"},
    {"IID_MmsBitrateMutualExclusion", "D6E229DC-35DA-11D1-9034-00A0C90349BE"},
    {"IID_MmsCodecList", "86D15240-311D-11D0-A3A4-00A0C90348F6"},
    {"IID_MmsExtendedContentDescription", "D2D0A440-E307-11D2-97F0-00A0C95EA850"},
    {"IID_MmsErrorCorrection", "75B22635-668E-11CF-A6D9-00AA0062CE6C"},
    {"IID_MmsPadding", "1806D474-CADF-4509-A4BA-9AABCB96AAE8"},
    {"IID_MmsAudioMedia", "F8699E40-5B4D-11CF-A8FD-00805F5C442B"},
    {"IID_MmsVideoMedia", "BC19EFC0-5B4D-11CF-A8FD-00805F5C442B"},
    {"IID_MmsCommandMedia", "59DACFC0-59E6-11D0-A3AC-00A0C90348F6"},
    {"IID_MmsNoErrorCorrection", "20FB5700-5B55-11CF-A8FD-00805F5C442B"},
    {"IID_MmsAudioSpread", "BFC3CD50-618F-11CF-8BB2-00AA00B4E220"},
    {"IID_MmsMutexBitrate", "D6E22A01-35DA-11D1-9034-00A0C90349BE"},
    {"IID_MmsMutexUnknown", "D6E22A02-35DA-11D1-9034-00A0C90349BE"},
    {"IID_MmsReserved1", "ABD3D211-A9BA-11CF-8EE6-00C00C205365"},
    {"IID_MmsReservedScriptCommand", "4B1ACBE3-100B-11D0-A39B-00A0C90348F6"},
    {"IID_MmsReservedMarker", "4CFEDB20-75F6-11CF-9C0F-00A0C90349CB"},
    {"IID_MmsHeader2", "ABD3D211-A9BA-11CF-8EE6-00C00C205365"},
    {"IID_MmsAudioConcealNone", "49F1A440-4ECE-11D0-A3AC-00A0C90348F6"},
    {"IID_MmsCodecComment1Header", "86D15241-311D-11D0-A3A4-00A0C90348F6"},
    {"IID_MmsAsf2Header", "D6E229D1-35DA-11D1-9034-00A0C90349BE"},
};

TEST(AsfGuidNameTable, NamesAndGuidsInRegistrationOrder)
{
    // A fatal check, since the loop runs to kAsfGuidNameCount and would read past the end of
    // kTable if that were the larger number.
    ASSERT_EQ(kAsfGuidNameCount, static_cast<int32_t>(std::size(kTable)));
    for (int32_t i = 0; i < kAsfGuidNameCount; ++i) {
        EXPECT_EQ(Narrow(AsfGuidNameTable[i].name), kTable[i].name) << i;
        EXPECT_EQ(AsfGuidNameTable[i].guid, FromText(kTable[i].guid)) << kTable[i].name;
    }
}

TEST(AsfGuidNameTable, RegisteringLeavesTheLaterNameOfASharedGuid)
{
    // The callback captures nothing, so it reaches the local map through this static pointer,
    // which is good only while the test body runs.
    static std::map<std::string, std::string>* registered;
    std::map<std::string, std::string> names;
    registered = &names;
    // The GUID's raw bytes serve as the key, so the map needs no ordering of ZnGuid. Assigning
    // through the index overwrites, as a later registration of the same GUID should.
    RegisterAsfGuidNames([](const ZnGuid& guid, const char16_t* name) {
        (*registered)[std::string(reinterpret_cast<const char*>(&guid), sizeof guid)] = Narrow(name);
    });
    EXPECT_EQ(names.size(), 29u); // 30 entries, one GUID twice
    const ZnGuid reserved = FromText("ABD3D211-A9BA-11CF-8EE6-00C00C205365");
    EXPECT_EQ(Narrow(FindAsfGuidName(reserved)), "IID_MmsHeader2");
    EXPECT_EQ(Narrow(FindAsfGuidName(AsfGuid::Header)), "IID_MmsAsfHeader");
    // A GUID that is not in the table gives null, not an empty name; Narrow would hide the
    // difference, so the pointer itself is compared.
    EXPECT_EQ(FindAsfGuidName(ZnGuid{}), nullptr);
}

TEST(AsfGuidNameTable, ParserConstantsAreTheNamedGuids)
{
    const std::pair<const ZnGuid*, const char*> constants[] = {
        {&AsfGuid::Header, "IID_MmsAsfHeader"},
        {&AsfGuid::Data, "IID_MmsData"},
        {&AsfGuid::FileProperties, "IID_MmsFileProperties"},
        {&AsfGuid::StreamProperties, "IID_MmsStreamHeader"},
        {&AsfGuid::StreamBitrateProperties, "IID_MmsStreamBitrateProperties"},
        {&AsfGuid::ContentDescription, "IID_MmsContentDescription"},
        {&AsfGuid::AudioMedia, "IID_MmsAudioMedia"},
        {&AsfGuid::VideoMedia, "IID_MmsVideoMedia"},
        {&AsfGuid::NoErrorCorrection, "IID_MmsNoErrorCorrection"},
    };
    for (const auto& [guid, name] : constants)
        EXPECT_EQ(Narrow(FindAsfGuidName(*guid)), name);
}

} // namespace

// A channel's share of a registrar's database, as a Kad store meets it: the values a
// record adds at the network's levels (16 to 47) to those the index already holds
// of that channel, a value at a level already held counting as its replacement.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/ZnByteBuffer.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "kad/ZnDbNetworkShare.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileAttributeIds.h"
#include "kad/ZnKadParamCodecs.h"

namespace {

constexpr size_t kChars = 22000;

// A store record's values as the node reads them from its attribute bytes: a
// description of `chars` characters at each level.
std::unique_ptr<CZnKadFileAlias> Descriptions(const std::vector<int32_t>& levels, size_t chars) {
    ZnByteBuffer values;
    for (int32_t level : levels) {
        CZnParamMessage value;
        value.SetParamUInt(PARAM_ATTRIBUTE_INDEX, FILE_ATTR_DESCRIPTION);
        value.SetParamUInt(PARAM_ATTRIBUTE_LEVEL, uint32_t(level));
        value.SetParamUInt(PARAM_ATTRIBUTE_AGE, 0);
        value.SetParamUInt(PARAM_ATTRIBUTE_TTL, 86400);
        value.SetParam(PARAM_ATTRIBUTE_VALUE, CZnVariant(std::u16string(chars, u'd')));
        CZnParamMessage::Encode(value, values);
    }
    auto record = std::make_unique<CZnKadFileAlias>();
    ExtractFromBuffer_FileAttributes(*record, values, nullptr);
    return record;
}

TEST(KadDbNetworkShare, AStoreFitsWhileTheChannelsValuesStayWithinItsShare) {
    CZnKadFileAlias held;
    for (int32_t level : {20, 21})
        held.AddSubAttribute(FILE_ATTR_DESCRIPTION, level, 0, 0, 86400, CZnVariant(std::u16string(kChars, u'd')));
    held.AddSubAttribute(FILE_ATTR_DESCRIPTION, 48, 0, 0, 86400, CZnVariant(std::u16string(kChars, u'o')));
    EXPECT_EQ(DbNetworkSize(held), 2 * (int64_t(kChars) + kDbNetworkRowSize));
    const struct {
        const char* what;
        const CZnKadFileAlias* held;
        std::vector<int32_t> levels;
        size_t chars;
        bool fits;
    } cases[] = {
        {"three levels in one record of a new channel", nullptr, {20, 21, 22}, kChars, false},
        {"two levels of a new channel", nullptr, {20, 21}, kChars, true},
        {"a third level beside two held", &held, {22}, kChars, false},
        {"a held level again", &held, {21}, kChars, true},
        {"a held level, shorter", &held, {21}, 10, true},
        {"an operator's level, which no merge takes", &held, {48}, 3 * kChars, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FitsDbChannelShare(c.held, *Descriptions(c.levels, c.chars)), c.fits) << c.what;
}

} // namespace

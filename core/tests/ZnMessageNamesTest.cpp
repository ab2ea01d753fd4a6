// The one id-to-name table of thread messages: every id of the list reads as its
// own name, the one shared number with both, anything else with none.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/ZnMessageIds.h"
#include "core/ZnMessageNames.h"

namespace {

TEST(ZnMessageNames, EveryIdOfTheListHasItsOwnName) {
    std::set<int32_t> ids;
    std::set<std::string> names;
#define ZN_CHECK_MESSAGE_ID(name, id)                                                                                  \
    EXPECT_TRUE(ids.insert(id).second) << #name;                                                                      \
    EXPECT_TRUE(names.insert(#name).second) << #name;                                                                 \
    if ((id) != MSG_SYNC_FILE_REQUEST) {                                                                               \
        EXPECT_STREQ(GetMessageIdName(id), #name);                                                                     \
    }
    ZN_MESSAGE_IDS(ZN_CHECK_MESSAGE_ID)
#undef ZN_CHECK_MESSAGE_ID
    EXPECT_GT(ids.size(), 100u);
}

TEST(ZnMessageNames, TheSharedNumberReadsWithBothNamesAndOthersWithNone) {
    struct Case {
        uint32_t id;
        const char* name; // null: none
    };
    const Case cases[] = {
        {4215, "MSG_QUERY_FILE_DETAIL_RESPONSE"},
        {4435, "MSG_FIND_SINGLE_FILE_RESPONSE/MSG_SYNC_FILE_REQUEST"},
        {4111, nullptr},
        {0x0113, nullptr}, // a window timer
        {0xFFFFFFFFu, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        if (c.name)
            EXPECT_STREQ(GetMessageIdName(c.id), c.name);
        else
            EXPECT_EQ(GetMessageIdName(c.id), nullptr);
    }
}

} // namespace

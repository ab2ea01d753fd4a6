// The cursor over a live stream's alternative source URLs.
#include <algorithm>

#include "transceiver/ZnFtFile_LiveStream.h"

bool CZnFtFile_LiveStream::IsCursorAtLastSource() const
{
    // Any URL after the cursor makes it not the last.
    for (size_t g = size_t(std::max(sourceGroupIndex, 0)); g < sourceGroups.size(); ++g) {
        // In the cursor's own group the search starts one past the cursor, in later groups at 0.
        // Negative indexes count as 0.
        const size_t next = g == size_t(std::max(sourceGroupIndex, 0)) ? size_t(std::max(sourceUrlIndex, 0)) + 1 : 0;
        if (next < sourceGroups[g].size())
            return false;
    }
    return true;
}

bool CZnFtFile_LiveStream::AdvanceSourceCursor()
{
    // This check also bounds the loop below: a later URL exists, so the group index cannot run off
    // the end. With groups {a, b}, {}, {c}, the cursor moves from (0, 1) to (2, 0).
    if (IsCursorAtLastSource())
        return false;
    int32_t group = std::max(sourceGroupIndex, 0);
    int32_t url = std::max(sourceUrlIndex, 0) + 1;
    while (size_t(url) >= sourceGroups[size_t(group)].size()) {
        ++group;
        url = 0;
    }
    sourceGroupIndex = group;
    sourceUrlIndex = url;
    return true;
}

void CZnFtFile_LiveStream::ClearSources()
{
    sourceGroups.clear();
    sourceGroupIndex = 0;
    sourceUrlIndex = 0;
}

void CZnFtFile_LiveStream::SetSingleSource(const std::u16string& url)
{
    // The new group is built before the old ones go, so `url` may refer to a string inside them.
    sourceGroups.assign(1, std::vector<std::u16string>(1, url));
    sourceGroupIndex = 0;
    sourceUrlIndex = 0;
}

#pragma once
// What the channel manager shows of one channel, read from the file information
// message the stream transceiver lists for it: the row's icon, the seven column
// texts, the order of two channels by a column and the filter test. Pure functions,
// so the view and its tests share them.
#include <cstdint>
#include <string>
#include <string_view>

class CZnParamMessage;

enum ZnChannelColumn : int32_t {
    kChannelColumnName = 0,
    kChannelColumnGenre,
    kChannelColumnProgress,
    kChannelColumnBitrate,
    kChannelColumnQuality,
    kChannelColumnAudience,
    kChannelColumnPublisher,
    kChannelColumnCount
};

// A quality or audience value older than this (seconds) is shown as stale.
inline constexpr uint32_t kChannelValueStaleAge = 86400;
inline constexpr uint32_t kChannelStateRunning = 20;

// 0..7 as the view's icons are ordered (good signal first, then not owned, owned
// live stream, each unlocked then locked); -1 for an owned channel of another kind.
int32_t GetFileIconIndex(const CZnParamMessage& record);

// The number of significant bits: 0 for 0, 1 for 1, 2 for 2 and 3, ...
int32_t SignificantBits(uint32_t value);

// Why a running channel has no stream, as the transceiver knows it: the source's
// refusing answer in the record's state text, framed by string 10420
// ("Source answered %1"), or string 10421 ("Source sends no stream this program
// can read") when the source answered with bytes it cannot read; empty when the
// record carries neither.
std::u16string SourceAnswerText(const CZnParamMessage& record);

// The text of a column; the Progress column of a running channel whose source
// refused it shows the source's answer, one whose source sends nothing readable
// string 10422 ("Unreadable"). The name and genre are required: a record
// without them throws the program's missing-parameter exception.
std::u16string ChannelColumnText(const CZnParamMessage& record, int32_t column);

// The order of two channels by a numeric column (progress, bitrate, quality,
// audience): -1, 0 or 1, ascending; a missing record counts as all values 0. Text
// columns compare their cell texts naturally instead and give 0 here.
int CompareChannelRecords(const CZnParamMessage* a, const CZnParamMessage* b, int32_t column);
bool IsTextColumn(int32_t column);

// The direction a sort by the column chosen from the menu takes: ascending for the
// name, genre and publisher, descending for the others.
bool ColumnNaturallyAscending(int32_t column);
// The direction a click on a new column's header starts with: descending only for
// progress, quality and audience.
bool HeaderClickStartsAscending(int32_t column);

// True when the filter hides the channel: a genre key (lower case, empty for no
// genre filter) that differs from the channel's genre ignoring case, or a filter
// text (lower case, empty for none) found in none of the display name, genre,
// description and keywords.
bool ChannelHiddenByFilter(const CZnParamMessage& record, bool genreFilter, std::u16string_view genreKey,
                           std::u16string_view filterText);

// The text without white space at either end.
std::u16string TrimWhiteSpace(std::u16string_view text);

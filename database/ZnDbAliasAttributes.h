#pragma once
// The alias attributes that the channel tables keep as columns, and the readings
// of an alias's values that the tables use.
#include <cstdint>
#include <string>

class CZnKadFileAlias;

namespace ZnDbAttr {
inline constexpr int32_t FILE_ATTR_AUTHOR = 3;
inline constexpr int32_t FILE_ATTR_DESCRIPTION = 4;
inline constexpr int32_t FILE_ATTR_GENRE = 5;
inline constexpr int32_t FILE_ATTR_PUBLISHER_NAME = 6;
inline constexpr int32_t FILE_ATTR_PUBLISHER_HOME_PAGE = 7;
inline constexpr int32_t FILE_ATTR_HIDE_ADDRESS = 8;
inline constexpr int32_t FILE_ATTR_KEYWORDS = 9;
inline constexpr int32_t FILE_ATTR_COPYRIGHT = 10;
inline constexpr int32_t FILE_ATTR_STREAM_LOCATION = 11;
inline constexpr int32_t FILE_ATTR_AUDIENCE_NUM = 12;
inline constexpr int32_t FILE_ATTR_STATUS = 13;
inline constexpr int32_t FILE_ATTR_QUALITY = 15;
inline constexpr int32_t FILE_ATTR_BITRATE = 16;
inline constexpr int32_t FILE_ATTR_NAME_ALIAS = 17;
inline constexpr int32_t FILE_ATTR_PUBLISH_LOCATION = 29;
inline constexpr int32_t FILE_ATTR_ALIAS_HASH_UID = 30;
} // namespace ZnDbAttr

// The text of the value GetSubAttribute chooses (ANSI text converted), else empty.
std::u16string GetAliasAttributeText(const CZnKadFileAlias& alias, int32_t index, bool requireLive);
// True with the integer when the chosen value is numeric.
bool QueryAliasAttributeInt(const CZnKadFileAlias& alias, int32_t index, bool requireLive, int32_t& value);
int32_t GetAliasAttributeInt(const CZnKadFileAlias& alias, int32_t index, bool requireLive);

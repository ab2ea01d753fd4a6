/*
 * Supplies the int32 keys under which an alias files its attributes, so that search, ageing,
 * registration tests and dumps all pick out the same value. The numbering has gaps (18, and 21 to
 * 28), so the constants cannot be walked as a range, and an id without a constant here is no
 * error.
 */
#pragma once
// The alias attributes the program reads; others are carried and merged unread.
#include <cstdint>

inline constexpr int32_t FILE_ATTR_NAME = 2;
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
inline constexpr int32_t FILE_ATTR_REGISTRAR_IDS = 14;
inline constexpr int32_t FILE_ATTR_QUALITY = 15;
inline constexpr int32_t FILE_ATTR_BITRATE = 16;
inline constexpr int32_t FILE_ATTR_NAME_ALIAS = 17;
inline constexpr int32_t FILE_ATTR_STARTUP_ANNOUNCE_LOCATION = 19;
inline constexpr int32_t FILE_ATTR_PLAYER_ANNOUNCE_LOCATION = 20;
inline constexpr int32_t FILE_ATTR_PUBLISH_LOCATION = 29;
inline constexpr int32_t FILE_ATTR_ALIAS_HASH_UID = 30;

#pragma once
// The texts and Kad values of a file as the user interface sees them: a file's
// own descriptive field when it is not empty, else the value its Kad alias
// learned from the network. Announcement locations that come from Kad are shown
// only when they are web addresses (http or https).
#include <cstdint>
#include <string>

class CZnFtBaseFile;
class CZnKadFileAlias;

// Attribute indexes of a file's Kad alias.
enum ZnAliasAttribute : int32_t {
    ZN_ALIAS_ATTR_NAME = 2,
    ZN_ALIAS_ATTR_AUTHOR = 3,
    ZN_ALIAS_ATTR_DESCRIPTION = 4,
    ZN_ALIAS_ATTR_GENRE = 5,
    ZN_ALIAS_ATTR_PUBLISHER = 6,
    ZN_ALIAS_ATTR_HOMEPAGE = 7,
    ZN_ALIAS_ATTR_HIDE_SOURCE = 8,
    ZN_ALIAS_ATTR_KEYWORDS = 9,
    ZN_ALIAS_ATTR_COPYRIGHT = 10,
    ZN_ALIAS_ATTR_SOURCE_URL = 11,
    ZN_ALIAS_ATTR_AUDIENCE = 12,
    ZN_ALIAS_ATTR_REGISTERED = 13,
    ZN_ALIAS_ATTR_QUALITY = 15,
    ZN_ALIAS_ATTR_BITRATE = 16,
    ZN_ALIAS_ATTR_DISPLAY_NAME = 17,
    ZN_ALIAS_ATTR_STARTUP_ANNOUNCE_URL = 19,
    ZN_ALIAS_ATTR_PLAYER_ANNOUNCE_URL = 20,
    ZN_ALIAS_ATTR_PUBLISH_URL = 29,
};

// A numeric alias value with its age and time to live in seconds.
struct ZnFtAliasValue {
    bool present = false;
    uint32_t value = 0;
    uint32_t age = 0;
    uint32_t timeToLive = 0;
};

// True for an "http://" or "https://" address (any case).
bool IsWebUrl(std::u16string_view text);

class ZnFtFileTexts {
public:
    explicit ZnFtFileTexts(const CZnFtBaseFile& file);

    // The alias's value of an attribute when it is a number.
    ZnFtAliasValue Attribute(int32_t index) const;
    // The alias's text of an attribute; empty when it is not a wide text.
    std::u16string AttributeText(int32_t index) const;
    // The effective text under a parameter key (23, 97, 162-169, 233, 234).
    std::u16string Text(int32_t key) const;
    std::u16string Name() const;
    std::u16string DisplayName() const;
    const CZnKadFileAlias* Alias() const { return m_alias; }

private:
    const CZnFtBaseFile& m_file;
    const CZnKadFileAlias* m_alias = nullptr;
};

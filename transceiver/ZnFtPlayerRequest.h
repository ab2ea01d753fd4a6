#pragma once
// What the local server reads from a player's request: whether it is a Windows
// Media player's request, the channel it names, and what it asks for. Header
// lines are read the way players really write them: any blanks around the name
// and the value, Pragma directives alone or joined by commas, a header named twice.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CZnHttpRequest;

class ZnFtPlayerRequest {
public:
    explicit ZnFtPlayerRequest(const CZnHttpRequest& request);

    // The URI starts with "/", the first User-Agent with "NSPlayer/" and, when
    // asked for, some Pragma directive with "xClientGUID".
    bool IsPlayerRequest(bool needClientGuid) const;
    // The decimal number after the "/" up to a "." or "?"; 0 when it is missing,
    // not a plain number, or does not fit.
    int32_t GetChannelNumber() const;
    // Both stream-switch Pragmas are present: the player asks for the stream.
    bool IsStreamSwitch() const;
    // No Connection header, an empty one, or "Keep-Alive".
    bool WantsKeepAlive() const;

    // The values of every header line of that name, in order (without case).
    std::vector<std::u16string> Values(std::u16string_view name) const;
    // Some Pragma directive starts with the prefix (without case).
    bool HasPragma(std::u16string_view prefix) const;

private:
    const CZnHttpRequest& m_request;
};

// The host name of a URL ("http://host:port/path" -> "host").
std::u16string UrlHostName(std::u16string_view url);

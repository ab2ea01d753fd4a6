#pragma once
// The parts of a media source URL an HTTP request needs: host, port and the path
// with its query. The scheme is not checked (callers send every source as http).
#include <cstdint>
#include <string>
#include <string_view>

struct ZnHttpSourceUrl {
    std::u16string host;     // without brackets for an IPv6 literal
    int32_t port = 80;       // 80 when the URL gives none
    std::u16string resource; // path and query, always beginning with "/"

    // False for a URL without "://", without a host, with a port that is not a
    // number from 1 to 65535, or holding a blank or a control character. Credentials
    // before "@" are dropped; a "#" fragment is never sent.
    static bool Parse(std::u16string_view url, ZnHttpSourceUrl& out);
    // "http://host[:port]/path" without credentials, query or fragment: what may be
    // named to the next server as the referring page.
    static std::u16string MakeReferer(std::u16string_view url);
};

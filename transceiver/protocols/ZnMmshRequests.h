#pragma once
// The requests of the MMS-over-HTTP client: the file request that asks for the
// stream header, and the switch request that turns the chosen streams on and starts
// the stream. Both go to the current source URL sent as http.
#include <string>
#include <string_view>
#include <vector>

#include "transceiver/ZnAsfStreamInfo.h"

class CZnHttpRequest;
class CZnHttpHeaderList;

struct ZnMmshRequestTarget {
    std::u16string resource; // path and query
    std::u16string host;     // the "Host" value
    std::u16string referer;  // empty: no "Referer" header

    // False when the source URL cannot be sent as an HTTP request.
    static bool Make(std::u16string_view sourceUrl, std::u16string_view refererUrl, ZnMmshRequestTarget& out);
};

void BuildMmshFileRequest(CZnHttpRequest& request, const ZnMmshRequestTarget& target);
// The plain GET of the HTTP client, which offers gzip and deflate and closes after
// the answer.
void BuildHttpGetRequest(CZnHttpRequest& request, const ZnMmshRequestTarget& target);
// `clientId` as the server gave it ("client-id="), empty when it gave none.
void BuildMmshSwitchRequest(CZnHttpRequest& request, const ZnMmshRequestTarget& target, std::u16string_view clientId,
                            const ZnAsfStreamList& streams);
// "ffff:<number>:0" for a selected stream and "ffff:<number>:2" for any other, in the
// list's order, joined by blanks.
std::u16string FormatStreamSwitchEntries(const ZnAsfStreamList& streams);

// The entries of all "Pragma" headers in their order, each header's value cut at
// every ", " (empty pieces dropped).
std::vector<std::u16string> GetMmshPragmaEntries(const CZnHttpHeaderList& headers);
// The value after "=" of the first entry beginning with `name` (e.g. "client-id=").
// 0: no such entry; -1: the entry has no "="; 1: found.
int32_t FindMmshPragmaValue(const std::vector<std::u16string>& entries, std::u16string_view name,
                            std::u16string& value);
// Whether the entries hold a "features=" entry with a value: a media server that
// speaks MMS over HTTP.
bool HasMmshFeatures(const std::vector<std::u16string>& entries);

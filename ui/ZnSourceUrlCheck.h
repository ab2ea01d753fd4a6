#pragma once
// Whether a media server's address typed as a channel's source can be used, and
// if not, why: the publish dialog says so before anything reaches the transceiver.
#include <cstdint>
#include <string_view>

// The string-table id of what is wrong with `url` (not an address at all, a port
// outside 1..65535, a scheme no media-server client speaks), 0 when the
// transceiver has attempts for it.
int32_t SourceUrlProblem(std::u16string_view url);

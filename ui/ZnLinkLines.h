#pragma once
// Channel links as the user types or pastes them, one a line: which lines are
// links that can be opened. The Add dialog checks them before it closes; the
// channel manager opens them.
#include "transceiver/ZnChannelLink.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CZnParamMessage;

// The lines of a text: "\r" dropped, cut at "\n", empty lines left out.
std::vector<std::u16string> SplitLinkLines(std::u16string_view text);
// The parsed link of one line with its fields; null when the line is no link with
// the identity, name and domain a channel is opened by.
std::unique_ptr<CZnParamMessage> ParseOpenableLink(std::u16string_view line, ZnChannelLinkFields& fields);
// The number (from 1, counting every line of the text) of the first line that is
// neither blank nor an openable link; 0 when there is none.
size_t FirstUnopenableLine(std::u16string_view text);

#pragma once
// The commands the MMS-over-TCP client sends, in the order of a negotiation:
// connect (bind), transport (port), open, header request, stream switch and play,
// and the answer to a server's ping. Each is its command number, its two argument
// words, where those go, and its body; ZnMmsClientCommand::Write frames it.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/ZnByteBuffer.h"
#include "transceiver/ZnAsfStreamInfo.h"

struct ZnMmsClientCommand {
    uint16_t number = 0;
    uint32_t word1 = 0;
    uint32_t word2 = 0;
    bool wordsFirst = true;
    ZnByteBuffer body;

    // Appends the framed command with the given sequence number.
    void Write(ZnByteBuffer& out, uint32_t sequence) const;
};

// The URL port a bind names only when it is not MMS's own.
constexpr int32_t kMmsDefaultPort = 1755;

// The "Host" part of the bind: the source URL's host, with ":port" unless the
// URL names no port or 1755. False for a URL without a host.
bool GetMmsBindHost(std::u16string_view sourceUrl, std::u16string& host);

// "NSPlayer/7.0.0.1956; {client guid}; Host: <host>" and two zero words.
ZnMmsClientCommand MakeMmsBindCommand(std::u16string_view clientGuid, std::u16string_view host);
// The funnel "\\<local address>\TCP\<local port>" the client reads from.
ZnMmsClientCommand MakeMmsPortCommand(std::u16string_view localAddress, int32_t localPort);
// Opens the path of the source URL (what follows the host and its "/").
ZnMmsClientCommand MakeMmsFileCommand(std::u16string_view path);
// Asks for the ASF header in header data packets of incarnation 2.
ZnMmsClientCommand MakeMmsHeaderCommand();
// Turns the selected streams on (0) and every other stream off (2), in list order.
ZnMmsClientCommand MakeMmsSwitchCommand(const ZnAsfStreamList& streams);
// Starts playing from the beginning; data packets come with incarnation 4.
ZnMmsClientCommand MakeMmsPlayCommand();
// The answer to a server's ping.
ZnMmsClientCommand MakeMmsPongCommand();

// The URL a redirect's body names: UTF-16LE up to its first zero character or its
// end. Empty when it names none or is not a usable media URL.
std::u16string ReadMmsRedirectUrl(const ZnByteBuffer& body);

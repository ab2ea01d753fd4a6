/*
 * Builds the client's MMS-over-TCP commands as values: a builder fills in the number, the two
 * argument words and a little-endian body, and sends nothing itself. The sequence number is left
 * out until Write frames the command into an output buffer, so a command can be built before its
 * place in the sequence is known. Two functions deal with URLs instead: one derives the host text
 * for the bind, the other reads the target URL out of a redirect's body.
 */
#include "transceiver/protocols/ZnMmsRequests.h"

#include <initializer_list>

#include "core/ZnFormatUtils.h"
#include "core/ZnUrlUtils.h"
#include "transceiver/protocols/ZnMmsMessage.h"
#include "transceiver/ZnServentAttempts.h"

namespace {


// The header packets' and the data packets' incarnations the client asks for.
constexpr uint32_t kHeaderIncarnation = ZnMmsMessage::kHeaderIncarnation;
constexpr uint32_t kDataIncarnation = 4;

ZnMmsClientCommand Command(uint16_t number, uint32_t word1, uint32_t word2, bool wordsFirst = true)
{
    ZnMmsClientCommand command;
    command.number = number;
    command.word1 = word1;
    command.word2 = word2;
    command.wordsFirst = wordsFirst;
    return command;
}

void Words(ZnByteBuffer& body, std::initializer_list<uint32_t> words)
{
    for (uint32_t word : words)
        body.WriteUInt32(word, ZN_ORDER_LITTLE_ENDIAN);
}

} // namespace

void ZnMmsClientCommand::Write(ZnByteBuffer& out, uint32_t sequence) const
{
    WriteMmsCommand(out, number, sequence, word1, word2, body, wordsFirst);
}

bool GetMmsBindHost(std::u16string_view sourceUrl, std::u16string& host)
{
    ZnMediaUrlParts parts;
    if (!SplitMediaUrl(ReplaceUrlScheme(sourceUrl, u"mms"), parts))
        return false;
    // Written only once the split has succeeded, so a false return leaves the caller's string as
    // it was.
    host = FormatHostPort(parts.host, parts.port, kMmsDefaultPort);
    return true;
}

ZnMmsClientCommand MakeMmsBindCommand(std::u16string_view clientGuid, std::u16string_view host)
{
    ZnMmsClientCommand command = Command(MMS_COMMAND_CONNECT, 0, 0x0004000B);
    command.body.WriteWideString(FormatString(u"NSPlayer/7.0.0.1956; %s; Host: %s", clientGuid, host), ZN_ORDER_LITTLE_ENDIAN);
    Words(command.body, {0, 0});
    return command;
}

ZnMmsClientCommand MakeMmsPortCommand(std::u16string_view localAddress, int32_t localPort)
{
    ZnMmsClientCommand command = Command(MMS_COMMAND_PROTOCOL, 0, 0);
    Words(command.body, {0, 0, 2});
    command.body.WriteWideString(FormatString(u"\\\\%s\\TCP\\%d", localAddress, localPort), ZN_ORDER_LITTLE_ENDIAN);
    Words(command.body, {0x00300000});
    return command;
}

ZnMmsClientCommand MakeMmsFileCommand(std::u16string_view path)
{
    ZnMmsClientCommand command = Command(MMS_COMMAND_MEDIA_FOLLOWS, 1, 0xFFFFFFFF);
    Words(command.body, {0, 0});
    command.body.WriteWideString(path, ZN_ORDER_LITTLE_ENDIAN);
    Words(command.body, {0});
    return command;
}

ZnMmsClientCommand MakeMmsHeaderCommand()
{
    ZnMmsClientCommand command = Command(MMS_COMMAND_HEADER_REQUEST, 1, 0);
    Words(command.body, {0, 0x00800000, 0xFFFFFFFF, 0, 0, 0, 0, 0x40AC2000, kHeaderIncarnation, 0});
    return command;
}

ZnMmsClientCommand MakeMmsSwitchCommand(const ZnAsfStreamList& streams)
{
    // The one command built here that passes false for wordsFirst; Write hands the flag on to the
    // framing, so it must stay with the command.
    ZnMmsClientCommand command = Command(MMS_COMMAND_STREAM_SWITCH, 0xFFFFFFFF, 0x00760074, false);
    command.body.WriteUInt32(static_cast<uint32_t>(streams.GetCount()), ZN_ORDER_LITTLE_ENDIAN);
    // An entry is three 16-bit values, six bytes in all: an unselected stream 3 gives FF FF 03 00
    // 02 00. The count written above comes from the same list, so it agrees with the number of
    // entries.
    for (int32_t i = 0; i < streams.GetCount(); ++i) {
        command.body.WriteUInt16(0xFFFF, ZN_ORDER_LITTLE_ENDIAN);
        command.body.WriteUInt16(streams[i].streamNumber, ZN_ORDER_LITTLE_ENDIAN);
        command.body.WriteUInt16(streams[i].selected ? 0 : 2, ZN_ORDER_LITTLE_ENDIAN);
    }
    return command;
}

ZnMmsClientCommand MakeMmsPlayCommand()
{
    ZnMmsClientCommand command = Command(MMS_COMMAND_START_PLAYING, 1, 0x0001FFFF);
    Words(command.body, {0, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0x00FFFFFF, kDataIncarnation});
    return command;
}

ZnMmsClientCommand MakeMmsPongCommand() { return Command(MMS_COMMAND_PING, 0, 0); }

std::u16string ReadMmsRedirectUrl(const ZnByteBuffer& body)
{
    std::u16string text;
    const uint8_t* p = body.GetReadPointer();
    // The bound needs both bytes of a character, so an odd last byte is ignored: with five unread
    // bytes the loop reads at 0 and 2, then stops. An empty body leaves the text empty.
    for (int32_t at = 0; at + 1 < body.GetUnreadCount(); at += 2) {
        const char16_t c = static_cast<char16_t>(p[at] | p[at + 1] << 8);
        if (c == 0)
            break;
        text.push_back(c);
    }
    // The next connection sends this URL's parts to a server: only a plain media URL
    // is taken.
    std::u16string url;
    return ParseMediaUrl(text, url) ? url : std::u16string();
}

#pragma once
// Reading channel lists back: the text link list (any line that is a channel
// link) and this program's XML document ("//VelmoraData/ChannelList", one child
// per channel). Files come from anywhere: their size is bounded before they are
// read, the XML reader never loads anything from outside the file (no network,
// no external entities, no document type declarations), and every failure says
// what was wrong.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

inline constexpr size_t kMaxChannelListFileBytes = 8 * 1024 * 1024;
// A text line is read in pieces of at most this many characters.
inline constexpr size_t kLinkListLinePiece = 259;

// Reads a whole file of at most kMaxChannelListFileBytes; false with `error` set
// when it cannot be opened or read or is larger.
bool ReadChannelListFile(const std::string& osPath, std::string& bytes, std::string& error);

// The lines of a text link list as they are read: each line with its line end
// ("\r\n" read as "\n"), a line longer than kLinkListLinePiece in pieces of that
// many characters, each piece a line of its own.
std::vector<std::u16string> SplitLinkListLines(std::string_view bytes);

// One child of "ChannelList": the texts of the child elements the import reads
// (empty when the element is missing), trimmed.
struct ZnImportedChannel {
    std::u16string publishUrl;
    std::u16string lockState;
    std::u16string isCreator;
    std::u16string sourceLocation;
    std::u16string description;
    std::u16string keywords;
    std::u16string author;
    std::u16string copyright;
    std::u16string publisherName;
    std::u16string publisherHomepage;
    std::u16string hideSourceLocation;
};

// Parses an XML channel list; false with `error` set when the text is not
// well-formed XML, carries a document type declaration, or has no
// "ChannelList" element inside a "VelmoraData" element.
bool ParseChannelListXml(std::string_view bytes, std::vector<ZnImportedChannel>& channels, std::string& error);

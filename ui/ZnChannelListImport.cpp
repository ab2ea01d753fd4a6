/*
 * Loads a channel list file into memory and turns its bytes into UTF-16 texts, either as the
 * pieces of a link list or as channel entries from an XML document. Loading and interpreting are
 * separate steps that do not call each other, so a caller passes the loaded bytes on to the
 * splitter or the parser. The XML path finds one list element in the parsed tree and copies the
 * wanted texts out before the tree is freed. Loader and parser apply the same size limit, and
 * leave their output empty when they fail.
 */
#include "ui/ZnChannelListImport.h"

#include "platform/Utf.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Lets a unique_ptr release the libxml2 tree with its own free function, so the early returns of
// the parser below need no cleanup code.
struct DocumentFree {
    void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};
struct ContextFree {
    void operator()(xmlParserCtxt* context) const { xmlFreeParserCtxt(context); }
};

// Matches by exact, case-sensitive name and only outside a namespace: an element with a prefix
// bound to a namespace, or under a default xmlns, does not match.
bool IsNamed(const xmlNode* node, const char* name) {
    return node->type == XML_ELEMENT_NODE && node->ns == nullptr &&
           std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// The first "ChannelList" child of a "VelmoraData" element, in document order.
const xmlNode* FindChannelList(const xmlNode* node) {
    for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE)
            continue;
        if (IsNamed(node, "VelmoraData"))
            for (const xmlNode* child = node->children; child; child = child->next)
                if (IsNamed(child, "ChannelList"))
                    return child;
        // A VelmoraData element without a direct ChannelList child does not end the search; it
        // goes on into its descendants, then to its next sibling. A null node, as from an element
        // without children, skips the loop and gives null.
        if (const xmlNode* found = FindChannelList(node->children))
            return found;
    }
    return nullptr;
}

std::u16string Trimmed(std::u16string text) {
    const auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    size_t begin = 0;
    while (begin < text.size() && blank(text[begin]))
        ++begin;
    // The end never moves below begin, so a text of blanks alone gives an empty string instead of
    // a negative length.
    size_t end = text.size();
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

// The text of the first child element of that name; empty when there is none.
std::u16string ChildText(const xmlNode* parent, const char* name) {
    for (const xmlNode* child = parent->children; child; child = child->next)
        if (IsNamed(child, name)) {
            std::string text;
            // Only text directly inside the element counts; text within nested elements is left
            // out. The first element of the name decides, even when it is empty and a later one is
            // not.
            for (const xmlNode* part = child->children; part; part = part->next)
                if ((part->type == XML_TEXT_NODE || part->type == XML_CDATA_SECTION_NODE) && part->content)
                    text += reinterpret_cast<const char*>(part->content);
            return Trimmed(platform::Utf8ToUtf16(text));
        }
    return {};
}

} // namespace

bool ReadChannelListFile(const std::string& osPath, std::string& bytes, std::string& error) {
    bytes.clear();
    const int fd = ::open(osPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::string("cannot open the file: ") + std::strerror(errno);
        return false;
    }
    // The type is checked on the open descriptor, so the answer concerns the same file that is
    // read below, whatever happens to the path meanwhile.
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (!ok)
        error = "not a regular file";
    char buffer[65536];
    while (ok) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal has delivered nothing and is simply repeated.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = std::string("cannot read the file: ") + std::strerror(errno);
            ok = false;
        } else if (got == 0) {
            // The limit is tested on the bytes actually read and before they are appended, so a
            // file that grows during reading cannot push the buffer past it. A file of exactly the
            // limit is accepted.
            break;
        } else if (bytes.size() + size_t(got) > kMaxChannelListFileBytes) {
            error = "the file is larger than " + std::to_string(kMaxChannelListFileBytes) + " bytes";
            ok = false;
        } else {
            bytes.append(buffer, size_t(got));
        }
    }
    ::close(fd);
    // Failures leave the loop through ok and not by returning, so the descriptor is closed on each
    // path and no partial content reaches the caller.
    if (!ok)
        bytes.clear();
    return ok;
}

std::vector<std::u16string> SplitLinkListLines(std::string_view bytes) {
    std::vector<std::u16string> lines;
    std::string line;
    const auto flush = [&] {
        lines.push_back(platform::Utf8ToUtf16(line));
        line.clear();
    };
    for (size_t i = 0; i < bytes.size(); ++i) {
        char c = bytes[i];
        // Only a "\r" directly before "\n" is dropped; a lone "\r" stays in the line as an
        // ordinary character.
        if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            c = bytes[++i];
        line += c;
        // The line end counts towards the piece. An ASCII line of 300 characters ending in "\r\n"
        // gives a piece of 259 and one of 42, the remaining 41 and the "\n".
        if (c == '\n' || line.size() == kLinkListLinePiece)
            flush();
    }
    // Keeps a last line without a line end; input that ends in "\n" adds no empty line here.
    if (!line.empty())
        flush();
    return lines;
}

bool ParseChannelListXml(std::string_view bytes, std::vector<ZnImportedChannel>& channels, std::string& error) {
    channels.clear();
    if (bytes.size() > kMaxChannelListFileBytes) {
        error = "the document is too large";
        return false;
    }
    static std::once_flag initialised;
    // Sets up the library's global state once, even when several threads parse their first list
    // together.
    std::call_once(initialised, [] { xmlInitParser(); });
    std::unique_ptr<xmlParserCtxt, ContextFree> context(xmlNewParserCtxt());
    if (!context) {
        error = "no XML parser";
        return false;
    }
    // No network, no external entities or DTD loading (the defaults), no entity
    // substitution; errors come back here instead of going to stderr.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
    // The size check above keeps the length well within int, which this libxml2 call takes.
    std::unique_ptr<xmlDoc, DocumentFree> document(
        xmlCtxtReadMemory(context.get(), bytes.data(), int(bytes.size()), nullptr, nullptr, options));
    if (!document) {
        const xmlError* last = xmlCtxtGetLastError(context.get());
        error = "not well-formed XML";
        if (last && last->message) {
            std::string message = last->message;
            while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
                message.pop_back();
            error += " (line " + std::to_string(last->line) + ": " + message + ")";
        }
        return false;
    }
    // A DOCTYPE leaves an internal subset in the tree even when it declares nothing, so its mere
    // presence rejects the document.
    if (document->intSubset || document->extSubset) {
        error = "the document has a document type declaration";
        return false;
    }
    const xmlNode* list = FindChannelList(xmlDocGetRootElement(document.get()));
    if (!list) {
        error = "no VelmoraData/ChannelList element";
        return false;
    }
    // Element children count as channels whatever their name, and blanks and comments between them
    // are skipped. An empty list is a success with no channels.
    for (const xmlNode* node = list->children; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE)
            continue;
        ZnImportedChannel channel;
        channel.publishUrl = ChildText(node, "PublishURL");
        channel.lockState = ChildText(node, "LockState");
        channel.isCreator = ChildText(node, "IsCreator");
        channel.sourceLocation = ChildText(node, "SourceLocation");
        channel.description = ChildText(node, "Description");
        channel.keywords = ChildText(node, "Keywords");
        channel.author = ChildText(node, "Author");
        channel.copyright = ChildText(node, "Copyright");
        channel.publisherName = ChildText(node, "PublisherName");
        channel.publisherHomepage = ChildText(node, "PublisherHomepage");
        channel.hideSourceLocation = ChildText(node, "HideSourceLocation");
        channels.push_back(std::move(channel));
    }
    return true;
}

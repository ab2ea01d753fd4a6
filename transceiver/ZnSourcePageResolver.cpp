/*
 * Turns a web server's answer for a media source into the URLs to try next. ResolveSourcePage
 * first checks the content type, then tries its readings in a fixed order (ASX references,
 * reference file, bare URL, player object, inline frame) and returns at the first that yields a
 * URL. The playlist readers collect into one SortedUrls through Sort, and web pages count only
 * when no media URL was listed. A body that is itself one URL is returned as parsed, while the
 * other results go through Resolved with the base.
 */
#include "transceiver/ZnSourcePageResolver.h"

#include "core/ZnAsxUtils.h"
#include "core/ZnUrlUtils.h"

namespace {

// Both lists keep the order of the answer and share one limit, kMaxResolvedSources.
struct SortedUrls {
    std::vector<std::u16string> media, web;
};

bool IsPicture(std::u16string_view url) {
    const size_t dot = url.rfind(u'.');
    if (dot == std::u16string_view::npos)
        return false;
    // The text after the last dot must have the same length as the extension, since the prefix
    // test alone would also accept "pngx".
    const std::u16string_view ext = url.substr(dot + 1);
    for (std::u16string_view picture : {u"jpg", u"gif", u"jpeg", u"bmp", u"tiff", u"png"})
        if (ext.size() == picture.size() && StartsWithNoCase(ext, picture))
            return true;
    return false;
}

// Media schemes go to the media list, web pages (not pictures) to the web list.
void Sort(SortedUrls& urls, std::u16string_view value) {
    // The limit counts both lists together: with 60 media and 4 web entries, later values are
    // dropped.
    if (value.empty() || urls.media.size() + urls.web.size() >= kMaxResolvedSources)
        return;
    for (std::u16string_view scheme : {u"mms://", u"mmst://", u"mmsu://", u"rtsp://", u"rtspt://", u"rtspu://"})
        if (StartsWithNoCase(value, scheme)) {
            urls.media.emplace_back(value);
            return;
        }
    if (StartsWithNoCase(value, u"http://") && !IsPicture(value))
        urls.web.emplace_back(value);
}

// An empty result means the URL could not be resolved, and callers leave it out. A URL that is not
// relative comes back unchanged, without a look at the base.
std::u16string Resolved(std::u16string_view url, std::u16string_view base) {
    if (!IsRelativeUrl(url))
        return std::u16string(url);
    std::u16string out;
    return ResolveRelativeUrl(out, url, base) ? out : std::u16string();
}

void SortAsx(SortedUrls& urls, std::u16string_view text) {
    std::u16string asx;
    if (!ExtractBetweenNoCase(asx, text, u"<ASX", u"</ASX>"))
        return;
    ZnStringList entries;
    ParseAsxRefEntries(entries, asx);
    for (const std::u16string& entry : entries) {
        std::u16string href;
        if (GetAttributeValue(entry, href, u"HREF"))
            Sort(urls, href);
    }
}

void SortReferenceFile(SortedUrls& urls, std::u16string_view text) {
    constexpr std::u16string_view kMark = u"[Reference]\r\n";
    if (!StartsWithNoCase(text, kMark))
        return;
    std::u16string_view rest = text.substr(kMark.size());
    while (!rest.empty()) {
        const size_t end = rest.find(u'\n');
        std::u16string_view line = rest.substr(0, end);
        // The last line may lack a newline. Then end is npos, and end + 1 would wrap to 0 and
        // yield the same text forever, so the rest is emptied instead.
        rest = end == std::u16string_view::npos ? std::u16string_view{} : rest.substr(end + 1);
        if (!line.empty() && line.back() == u'\r')
            line.remove_suffix(1);
        std::u16string key, value;
        if (SplitAtFirst(line, key, value, u"=") && StartsWithNoCase(key, u"Ref"))
            Sort(urls, value);
    }
}

// An attribute of a tag element ("<NAME ... >"); values in single quotes too.
std::u16string AttributeOf(std::u16string_view element, std::u16string_view name) {
    while (!element.empty() && (element.back() == u'>' || element.back() == u'/'))
        element.remove_suffix(1);
    std::u16string value;
    if (!GetAttributeValue(element, value, name))
        return {};
    // A lone quote is both front and back, so the length check leaves it alone. A quoted
    // 7-character value becomes the 5 characters inside.
    if (value.size() >= 2 && value.front() == u'\'' && value.back() == u'\'')
        value = value.substr(1, value.size() - 2);
    return value;
}

std::u16string EmbeddedPlayerUrl(std::u16string_view text) {
    std::u16string object;
    if (!ExtractElementContaining(object, text, u"<OBJECT", u"CLSID:22D6F312-B0F6-11D0-94AB-0080C74C7E95",
                                  u"</OBJECT>") &&
        !ExtractElementContaining(object, text, u"<OBJECT", u"CLSID:6BF52A52-394A-11d3-B153-00C04F79FAA6",
                                  u"</OBJECT>"))
        return {};
    // The names are searched with their quotes, so a longer name that merely ends in URL does not
    // match. The order makes URL win over FILENAME.
    for (std::u16string_view name : {u"\"URL\"", u"'URL'", u"\"FILENAME\"", u"'FILENAME'"}) {
        std::u16string param, value;
        // The first parameter found decides, even when its VALUE is empty; later names are not
        // tried then.
        if (ExtractElementContaining(param, object, u"<PARAM", name, u">"))
            return AttributeOf(param, u"VALUE");
    }
    return {};
}

} // namespace

std::vector<std::u16string> ResolveSourcePage(std::u16string_view contentType, std::u16string_view body,
                                              std::u16string_view base) {
    const std::u16string type = ToLowerCaseString(contentType);
    // A substring search, so a suffix such as "; charset=utf-8" does no harm.
    const bool asf = type.find(u"video/x-ms-asf") != std::u16string::npos;
    if (!asf && type.find(u"text/html") == std::u16string::npos)
        return {};
    // Without a NUL, find gives npos and the whole body stays.
    body = body.substr(0, body.find(u'\0'));

    SortedUrls urls;
    SortAsx(urls, body);
    if (urls.media.empty() && urls.web.empty() && asf)
        SortReferenceFile(urls, body);
    std::vector<std::u16string> found;
    for (const std::u16string& url : urls.media.empty() ? urls.web : urls.media)
        if (std::u16string resolved = Resolved(url, base); !resolved.empty())
            found.push_back(std::move(resolved));
    if (!found.empty())
        return found;

    // A body of one URL, blanks around it tolerated.
    std::u16string_view trimmed = body;
    while (!trimmed.empty() && trimmed.front() == u' ')
        trimmed.remove_prefix(1);
    while (!trimmed.empty() && (trimmed.back() == u' ' || trimmed.back() == u'\r' || trimmed.back() == u'\n'))
        trimmed.remove_suffix(1);
    std::u16string single;
    if (ParseMediaUrl(trimmed, single))
        return {single};
    single = EmbeddedPlayerUrl(body);
    if (single.empty()) {
        std::u16string frame;
        // The tag serves as its own search text, which asks for an inline frame without any
        // further condition.
        if (ExtractElementContaining(frame, body, u"<IFRAME", u"<IFRAME", u">"))
            single = AttributeOf(frame, u"SRC");
    }
    if (single.empty())
        return {};
    single = Resolved(single, base);
    return single.empty() ? std::vector<std::u16string>{} : std::vector<std::u16string>{single};
}

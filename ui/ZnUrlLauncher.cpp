/*
 * Checks a web address and starts the desktop's opener with it. OpenUrlInBrowser applies
 * IsBrowsableUrl itself, so callers need not check first. A true result means only that the opener
 * was started, not that a page appeared.
 */
#include "ui/ZnUrlLauncher.h"

#include "platform/Utf.h"

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <thread>

// POSIX leaves this declaration to the program; the opener inherits our environment through it.
extern char** environ;

namespace {

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        // Only `text` is lowered, and only its ASCII letters, so `prefix` must be given in lower
        // case.
        char16_t c = text[i];
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c - u'A' + u'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

} // namespace

bool IsBrowsableUrl(std::u16string_view url) {
    if (url.empty() || url.size() > kMaxBrowsableUrlChars)
        return false;
    for (char16_t c : url)
        if (c <= u' ' || c == 0x7F)
            return false;
    size_t rest = 0;
    if (StartsWithNoCase(url, u"http://"))
        rest = 7;
    else if (StartsWithNoCase(url, u"https://"))
        rest = 8;
    else
        return false;
    const std::u16string_view host = url.substr(rest, url.find_first_of(u"/?#", rest) - rest);
    return !host.empty() && host.front() != u':' && host.front() != u'@';
}

bool OpenUrlInBrowser(std::u16string_view url) {
    if (!IsBrowsableUrl(url))
        return false;
    std::string program = "xdg-open";
    std::string argument = platform::Utf16ToUtf8(url);
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
        return false;
    // A child that has ended stays a zombie until waited for; the detached thread does this
    // without blocking the caller, and retries when a signal interrupts the wait.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

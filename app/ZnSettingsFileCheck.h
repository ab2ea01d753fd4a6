#pragma once
// Whether the settings file the start-up finds can be used, and keeping a broken
// one aside so that a fresh one can take its place without losing the old bytes.
#include <string>

struct ZnSettingsFileState {
    enum Kind {
        kMissing,  // nothing at the path: a first start
        kUsable,   // a readable regular file with settings in it
        kBroken,   // something else stands there; `reason` says what
        kUnknown,  // the path could not be examined; `reason` says why
    };
    Kind kind = kMissing;
    std::string reason;
};

// Looks at the file (a symbolic link counts as the file it names). Broken: not a
// regular file (a folder, a link that names nothing, a device...), unreadable, too
// large, empty, holding NUL bytes, or without any "[section]" line.
ZnSettingsFileState CheckSettingsFile(const std::string& osPath);

// Renames whatever stands at the path to "<path>.broken-<yyyymmdd-hhmmss>" (a
// number added when that name is taken). True with the new path; false with the
// system's reason.
bool MoveBrokenFileAside(const std::string& osPath, std::string& newPathOrError);

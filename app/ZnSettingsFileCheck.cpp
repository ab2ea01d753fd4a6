/*
 * Sorts whatever stands at the settings path into one of four states, testing first what the path
 * names, then its type and size, and last the bytes that ZnIniFile loads. The first test that
 * fails decides the reason. MoveBrokenFileAside is the second half: it renames the object away so
 * that the path is free again.
 */
#include "app/ZnSettingsFileCheck.h"

#include "core/ZnIniFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <sys/stat.h>

ZnSettingsFileState CheckSettingsFile(const std::string& osPath) {
    struct stat link{};
    // lstat does not follow a link, so only a path with nothing at all on it counts as missing; a
    // dangling link passes here and fails the stat below.
    if (::lstat(osPath.c_str(), &link) != 0) {
        if (errno == ENOENT)
            return {ZnSettingsFileState::kMissing, {}};
        return {ZnSettingsFileState::kUnknown, std::strerror(errno)};
    }
    struct stat info{};
    if (::stat(osPath.c_str(), &info) != 0)
        return {ZnSettingsFileState::kBroken, errno == ENOENT ? std::string("it is a link to nothing")
                                                              : std::string("its link cannot be followed: ") +
                                                                    std::strerror(errno)};
    if (S_ISDIR(info.st_mode))
        return {ZnSettingsFileState::kBroken, "it is a folder"};
    if (!S_ISREG(info.st_mode))
        return {ZnSettingsFileState::kBroken, "it is not a regular file"};
    if (info.st_size == 0)
        return {ZnSettingsFileState::kBroken, "it is empty"};

    std::shared_ptr<const ZnIniText> text;
    int error = 0;
    if (ZnIniFile(osPath).Load(text, &error) != 0)
        return {ZnSettingsFileState::kBroken,
                error == EFBIG ? std::string("it is larger than any settings file") : std::string("it cannot be read: ") +
                                                                                         std::strerror(error)};
    if (text->GetBytes().find('\0') != std::string::npos)
        return {ZnSettingsFileState::kBroken, "it holds binary data"};
    if (!text->HasAnySection())
        return {ZnSettingsFileState::kBroken, "it holds no settings section"};
    return {ZnSettingsFileState::kUsable, {}};
}

bool MoveBrokenFileAside(const std::string& osPath, std::string& newPathOrError) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = osPath + ".broken-" + stamp;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // A second file set aside within the same second gets the stamp followed by -1, and the
        // last name tried ends in -999.
        const std::string candidate = attempt == 0 ? base : base + "-" + std::to_string(attempt);
        struct stat taken{};
        // rename would silently replace an existing file, so a taken name is skipped. lstat
        // notices dangling links too.
        if (::lstat(candidate.c_str(), &taken) == 0)
            continue;
        if (::rename(osPath.c_str(), candidate.c_str()) != 0) {
            newPathOrError = std::strerror(errno);
            return false;
        }
        newPathOrError = candidate;
        return true;
    }
    newPathOrError = "no free name to keep it under";
    return false;
}

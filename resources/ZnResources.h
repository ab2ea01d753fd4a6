#pragma once
// The program's built-in resources: the files of resources/ compiled in by the
// build, found by their file name ("settings.ini", "strings.txt").
#include <optional>
#include <string_view>

// The bytes of a built-in resource, unchanged; nullopt when there is none of that name.
std::optional<std::string_view> FindBuiltInResource(std::string_view name);

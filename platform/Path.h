#pragma once
// The program names files with backslash paths relative to its data folder
// ("config\settings.ini", "logs\"); the OS wants '/'. These helpers convert at the
// file boundary, so the rest of the code never sees an OS path.
#include <string>
#include <string_view>

namespace platform {

// '\' becomes '/'; wide paths become UTF-8.
std::string ToOsPath(std::string_view internalPath);
std::string ToOsPath(std::u16string_view internalPath);

// An internal path that starts with '\' or '/' is already absolute and is only converted;
// any other is joined to the folder with exactly one '/' between them.
std::string JoinPath(std::string_view osFolder, std::string_view internalPath);
std::string JoinPath(std::string_view osFolder, std::u16string_view internalPath);

// The data folder that relative internal paths live in; set once at start.
void SetDataFolder(std::string osFolder);
std::string DataFolder();
std::string DataPath(std::string_view internalPath);
std::string DataPath(std::u16string_view internalPath);

// Creates a folder with every missing level above it; true when it exists as a folder
// afterwards (also when it already did).
bool CreateFolders(std::string_view osPath);
// Creates the folders that will hold the file at osPath.
bool CreateParentFolders(std::string_view osPath);

bool FileExists(std::string_view osPath);
bool FolderExists(std::string_view osPath);

} // namespace platform

/*
 * Gives a test its own scratch folder and byte-exact helpers to fill, read and count what lies in
 * it. The folder lives exactly as long as its object, so files must be closed and read before it
 * goes out of scope.
 */
#pragma once
// A fresh folder under the system's temporary folder, removed with its content.
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <fstream>
#include <sstream>
#include <string>

class TempFolder {
public:
    TempFolder() {
        // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
        // string.
        std::string pattern = (std::filesystem::temp_directory_path() / "velmora-test-XXXXXX").string();
        m_path = ::mkdtemp(pattern.data());
    }
    ~TempFolder() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    // A copy would remove the same folder a second time.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    std::string File(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

// A file that can't be opened gives the same empty string as an empty file.
inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Files of a folder other than those named in `keep` (leftover temporary files).
inline int CountFilesOtherThan(const std::filesystem::path& folder, std::initializer_list<std::string> keep) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (std::find(keep.begin(), keep.end(), entry.path().filename().string()) == keep.end())
            ++count;
    return count;
}

inline int CountFilesOtherThan(const std::filesystem::path& folder, const std::string& keep) {
    // The braces pick the list overload; a plain `keep` would call this function again.
    return CountFilesOtherThan(folder, {keep});
}

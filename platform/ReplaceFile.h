#pragma once
// Every stored file is rewritten the same way: the new bytes go to a temporary file
// beside the old one, are flushed and renamed over it, and the folder is flushed, so a
// crash or a full disk leaves either the old contents or the new ones, never half.
#include <string>
#include <string_view>

namespace platform {

// Returns 0 or the errno of the step that failed; on failure the temporary file is
// removed and the old file is untouched. A symbolic link stays a link: the file it
// names is replaced (a link that names nothing fails). A new file gets mode 0644,
// an existing one keeps its mode.
int ReplaceFileContents(const std::string& osPath, std::string_view bytes);

// Removes the temporary files that a replace of this file left behind when the
// process died between making and renaming them ("<name>.tmp.XXXXXX" beside it).
// Returns how many were removed. Only call it while no replace of the file runs.
int RemoveLeftoverTempFiles(const std::string& osPath);

// Writes all bytes to a descriptor, retrying short writes; 0 or errno.
int WriteAllToFd(int fd, std::string_view bytes);

// Flushes a folder so that a rename inside it lasts; a folder that cannot be opened
// only loses that guarantee.
void SyncFolderOf(const std::string& osPath);

} // namespace platform

#include "app/ZnDataFolderLock.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

CZnDataFolderLock::~CZnDataFolderLock() { Release(); }

CZnDataFolderLock::Claim CZnDataFolderLock::Acquire(const std::string& dataFolder) {
    Release();
    std::error_code ignored;
    std::filesystem::create_directories(dataFolder, ignored);
    // The folder itself is locked, not a file in it: a read-only or full folder is
    // locked all the same, and nothing is left behind to be cleaned up.
    m_fd = open(dataFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_fd < 0) {
        m_failure = "cannot open the data folder " + dataFolder + ": " + std::strerror(errno);
        return Claim::kFailed;
    }
    int result = 0;
    do
        result = flock(m_fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result == 0)
        return Claim::kOwned;
    const int error = errno;
    Release();
    if (error == EWOULDBLOCK)
        return Claim::kRunning;
    m_failure = "cannot lock the data folder " + dataFolder + ": " + std::strerror(error);
    return Claim::kFailed;
}

void CZnDataFolderLock::Release() {
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
}

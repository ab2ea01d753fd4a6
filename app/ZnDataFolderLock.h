#pragma once
// One running copy per data folder, whatever the environment says: the copy holds
// an exclusive lock on the data folder itself for as long as it runs. The system
// frees the lock with the process, so a copy that was killed leaves nothing that
// stops the next start.
#include <string>

class CZnDataFolderLock {
public:
    enum class Claim {
        kOwned,    // this copy holds the folder
        kRunning,  // another copy holds it
        kFailed,   // the folder cannot be opened or locked (see GetFailure)
    };

    CZnDataFolderLock() = default;
    ~CZnDataFolderLock();
    CZnDataFolderLock(const CZnDataFolderLock&) = delete;
    CZnDataFolderLock& operator=(const CZnDataFolderLock&) = delete;

    // Makes the folder when it is missing, then locks it without waiting.
    Claim Acquire(const std::string& dataFolder);
    const std::string& GetFailure() const { return m_failure; }
    void Release();

private:
    int m_fd = -1;
    std::string m_failure;
};

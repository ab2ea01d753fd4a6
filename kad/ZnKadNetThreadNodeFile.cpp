// Lifecycle of the Kad thread and its node file "config\kn.dat".
#include "kad/ZnKadNetThread.h"

#include "core/ZnAppProfile.h"
#include "core/ZnDebugFlags.h"
#include "core/ZnTrace.h"
#include "platform/Path.h"

using namespace platform;

namespace {

constexpr char16_t kNodeFileName[] = u"config\\kn.dat";
// The scratch file of idle aliases' values when it cannot be made nameless elsewhere.
constexpr char16_t kCacheFileName[] = u"config\\kc.tmp";

} // namespace

LRESULT CZnKadNetThread::OnStartRequest(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
    // The node file was read in InternalStart, before the timers and the accept policy.
    return CZnBaseMasterModuleThread::OnStartRequest(message, wParam, lParam, handled);
}

bool CZnKadNetThread::InternalSaveConfig() {
    SaveNodeFile(true);
    m_index.GetCache().Close();
    return true;
}

std::u16string CZnKadNetThread::GetKadConfigFilePath() const {
    const ZnAppProfile& profile = GetAppProfile();
    const auto lock = profile.LockForReading();
    return profile.GetDataFolder() + kNodeFileName;
}

bool CZnKadNetThread::LoadNodeFile() {
    ZN_TRACE();
    std::u16string builtInHosts;
    std::u16string dataFolder;
    {
        const ZnAppProfile& profile = GetAppProfile();
        const auto lock = profile.LockForReading();
        builtInHosts = GetBuiltInBootHosts(profile);
        dataFolder = profile.GetDataFolder();
    }
    if (dataFolder.empty()) {
        // A node without a data folder (an embedded or test node) keeps nothing on disk.
        m_nodeFile.Load(std::string(), GetKadComputerId(), builtInHosts);
        return true;
    }
    if (!m_index.GetCache().Create(u"", dataFolder + kCacheFileName))
        ZN_DEBUG_FLAG("alias cache file not made; idle aliases stay in memory");
    const ZnRecordStoreReadResult result =
        m_nodeFile.Load(ToOsPath(GetKadConfigFilePath()), GetKadComputerId(), builtInHosts);
    if (m_nodeFile.IsSaveBlocked())
        ZN_DEBUG_FLAG("unreadable node file could not be set aside; it is left as it is");
    return result == ZnRecordStoreReadResult::kLoaded || result == ZnRecordStoreReadResult::kMissing;
}

bool CZnKadNetThread::SaveNodeFile(bool atStop) {
    {
        const ZnAppProfile& profile = GetAppProfile();
        const auto lock = profile.LockForReading();
        if (profile.GetDataFolder().empty())
            return true;
    }
    return m_nodeFile.Save(ToOsPath(GetKadConfigFilePath()), GetKadComputerId(), atStop) == 0;
}

#pragma once
// A fixture base for tests of the comm pool started under the global module over a
// settings file of the test's own; the pool is stopped and the settings store put
// back to none after each test.
#include "core/ZnAppProfile.h"
#include "core/ZnGlobalModuleThread.h"
#include "core/tests/TempFolder.h"
#include "net/ZnCommPoolThread.h"
#include "net/tests/AddrTestUtil.h"
#include "platform/Utf.h"

#include <gtest/gtest.h>

#include <string>

namespace addr_test {

class PoolOverSettingsTest : public ::testing::Test {
protected:
    void TearDown() override {
        CZnGlobalModuleThread& global = GetGlobalModuleThread();
        if (global.GetState() == CZnBaseModuleThread::kRunning) {
            EXPECT_TRUE(Bounded([&] { return global.PrepareQuit() && global.Quit(); }));
        }
        global.ClearModuleClasses();
        ZnAppProfile& profile = GetAppProfile();
        CZnScopedLock guard = profile.LockForWriting();
        profile.SetStorageMode(ZnSettingsStore::kStorageNone);
    }

    // Starts the global module with the comm pool in cell 0 over these settings.
    CZnCommPoolThread* StartPool(const std::string& settings) {
        WriteBytes(folder.File("settings.ini"), settings);
        {
            ZnAppProfile& profile = GetAppProfile();
            CZnScopedLock guard = profile.LockForWriting();
            profile.SetStorageMode(ZnSettingsStore::kStorageIniFile);
            profile.SetIniFolder(platform::Utf8ToUtf16(folder.Path().string()));
            profile.SetIniFileName(u"settings.ini");
        }
        CZnGlobalModuleThread& global = GetGlobalModuleThread();
        global.SetModuleClass(0, CZnCommPoolThread::GetThisClass());
        if (!Bounded([&] { return global.Start(); }))
            return nullptr;
        return static_cast<CZnCommPoolThread*>(global.GetModule(0));
    }

    TempFolder folder;
};

} // namespace addr_test

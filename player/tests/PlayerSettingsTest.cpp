// The player window's settings: read from "Settings\Player" when the window is
// made, handed to the media player host, and written back only when they changed.
#include "player/ZnDialogMediaPlayer.h"

#include "core/ZnAppProfile.h"
#include "core/ZnLocalizedString.h"
#include "core/ZnMessageIds.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "core/tests/TempFolder.h"
#include "platform/MessageQueue.h"
#include "platform/Utf.h"
#include "platform/Window.h"
#include "ui/ZnFakeDisplayBackend.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Each test opens a real player window against an ini file in a temporary folder, then checks what
// the window read, what its host was given and what the file holds once the window is destroyed.
// The fixture points the process-wide profile at that folder before a window is made and switches
// storage off afterwards. Posted messages have no effect until the queue is pumped on the test's
// thread, so every exchange is pumped before its result is checked.
void PumpOwnQueue() {
    platform::MSG msg;
    while (platform::PeekMessageW(&msg, 0, 0, 0, platform::PM_REMOVE))
        platform::DispatchMessageW(&msg);
}

class PlayerSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        LoadBuiltInStringTable(GetAppProfile());
        SetDisplayBackend(&display);
        ZnAppProfile& profile = GetAppProfile();
        const auto guard = profile.LockForWriting();
        profile.SetStorageMode(ZnSettingsStore::kStorageIniFile);
        profile.SetIniFolder(platform::Utf8ToUtf16(folder.Path().string()));
        profile.SetIniFileName(u"settings.ini");
    }
    void TearDown() override {
        ZnAppProfile& profile = GetAppProfile();
        {
            const auto guard = profile.LockForWriting();
            profile.SetStorageMode(ZnSettingsStore::kStorageNone);
        }
        // The backend is a raw pointer to a member of the fixture, and members die after TearDown,
        // so it is withdrawn here.
        SetDisplayBackend(nullptr);
    }
    std::unique_ptr<CZnDialogMediaPlayer> Open() {
        auto player = std::make_unique<CZnDialogMediaPlayer>();
        player->SetFile(3);
        EXPECT_NE(player->Create(), 0u);
        PumpOwnQueue();  // the host asks for the settings and gets them
        return player;
    }
    std::string Settings() const { return ReadBytes(folder.File("settings.ini")); }

    TempFolder folder;
    CZnFakeDisplayBackend display;
};

TEST_F(PlayerSettingsTest, SettingsAreReadLenientlyAndWrittenBackOnlyWhenChanged) {
    const std::string original = "[Settings\\Player]\r\nVolume=30\r\nMute=yes\r\nAlwaysOnTop=maybe\r\n";
    WriteBytes(folder.File("settings.ini"), original);
    std::unique_ptr<CZnDialogMediaPlayer> player = Open();
    EXPECT_EQ(player->GetVolume(), 30);
    EXPECT_EQ(player->GetMute(), 1);
    EXPECT_EQ(player->GetAlwaysOnTop(), 0);  // not one of the six words
    EXPECT_EQ(player->GetHost().GetVolume(), 30);
    EXPECT_EQ(player->GetHost().GetMute(), 1);
    // Destroying the window is what would write the settings. Comparing the whole file also
    // catches a rewrite that only respelled "yes".
    player.reset();
    EXPECT_EQ(Settings(), original);  // nothing changed, nothing written

    player = Open();
    auto* change = new CZnParamMessage;
    change->SetParamUInt(PARAM_MUTE, 0);
    change->SetParamUInt(PARAM_VOLUME, 70);
    const int32_t handle = GetMessageObjectTable().Store(change);
    // The message carries the table's handle in WPARAM, not the body's pointer.
    ASSERT_TRUE(platform::PostMessageW(player->GetWindow(), MSG_CHANGE_PLAYER_SETTINGS_REQUEST, platform::WPARAM(handle), 0));
    PumpOwnQueue();
    EXPECT_EQ(player->GetHost().GetVolume(), 70);  // passed on to the host
    player.reset();
    const std::string written = Settings();
    EXPECT_NE(written.find("Volume=70"), std::string::npos) << written;
    EXPECT_NE(written.find("Mute=No"), std::string::npos) << written;
    // Settings are written one by one: the unreadable "maybe" counts as 0 in the window, yet its
    // text survives because that setting was not changed.
    EXPECT_NE(written.find("AlwaysOnTop=maybe"), std::string::npos) << written;
}

TEST_F(PlayerSettingsTest, WithoutSettingsTheDefaultsHold) {
    std::unique_ptr<CZnDialogMediaPlayer> player = Open();
    // No settings.ini exists in the folder here, so these values come from the window itself.
    EXPECT_EQ(player->GetVolume(), 80);
    EXPECT_EQ(player->GetMute(), 0);
    EXPECT_EQ(player->GetAlwaysOnTop(), 0);
}

} // namespace

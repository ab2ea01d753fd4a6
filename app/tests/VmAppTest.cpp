// The program's start and end within one process: a start after an earlier end
// runs its modules as the first start did.
#include "app/ZnAppModuleThread.h"
#include "app/ZnHandOver.h"
#include "app/ZnVmApp.h"
#include "app/tests/node/TestNodeSettings.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "core/tests/TempFolder.h"
#include "ui/ZnDisplayBackend.h"

#include <gtest/gtest.h>

namespace {

// Every listener of the program on an address of this test's own.
constexpr const char* kVmAppAddress = "127.0.44.1";

TEST(VmApp, AStartAfterAnEndTakesHandOversAsTheFirstDid) {
    TempFolder folder;
    ZnTestNodeOptions options;
    options.dataFolder = folder.Path().string();
    options.address = kVmAppAddress;
    options.kadBootHosts = std::string("udp://") + kVmAppAddress + ":1";
    ASSERT_EQ(WriteTestNodeSettings(options.dataFolder, options), "");
    SetDisplayBackend(nullptr);  // without windows: a shown main frame is no concern here
    CZnParamMessage activate;
    activate.SetParamUInt(PARAM_MESSAGE_KIND, kHandOverActivate);
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        CZnVmApp program;
        ASSERT_TRUE(program.InitInstance(options.dataFolder)) << program.GetFailure();
        EXPECT_EQ(CZnAppModuleThread::PostHandOver(activate), kHandOverTaken);
        EXPECT_TRUE(program.ExitInstance());
        EXPECT_EQ(CZnAppModuleThread::PostHandOver(activate), kHandOverNotRunning);
    }
    // The end closed the table of message bodies; the tests after this one post on.
    GetMessageObjectTable().SetActive(true);
}

} // namespace

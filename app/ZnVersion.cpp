/*
 * Formats the version constants and the build number, which is zero-padded to four digits.
 */
#include "app/ZnVersion.h"

#include "core/ZnGlobalModuleThread.h"
#include "platform/Format.h"

std::string ProgramVersionText() {
    return platform::Format("%d.%d Build %04d", int(VELMORA_VERSION_MAJOR), int(VELMORA_VERSION_MINOR),
                            int(CZnGlobalModuleThread::kBuildNumber));
}

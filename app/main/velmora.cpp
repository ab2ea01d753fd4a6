#include <csignal>
#include <cstdio>
#include <cerrno>

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "app/ZnDataFolder.h"
#include "app/ZnVersion.h"
#include "app/ZnVmApp.h"
#include "platform/MemoryTuning.h"

namespace {

// SIGINT and SIGTERM are blocked in every thread (threads inherit the mask) and
// read from a signal descriptor by the main thread, so no work runs in a handler.
int OpenStopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
        return -1;
    return signalfd(-1, &set, SFD_CLOEXEC);
}

void WaitForStopSignal(int descriptor) {
    signalfd_siginfo info;
    while (read(descriptor, &info, sizeof info) < 0 && errno == EINTR) {
    }
}

} // namespace

int main() {
    platform::TuneAllocatorForStreaming();
    const std::string dataFolder = ResolveDataFolder();
    std::printf("%s %s\n", kProgramName, kProgramVersion);
    std::printf("data folder: %s\n", dataFolder.c_str());
    std::fflush(stdout);

    const int stopSignals = OpenStopSignals();
    if (stopSignals < 0) {
        std::perror("signalfd");
        return 1;
    }
    CZnVmApp app;
    if (!app.InitInstance(dataFolder)) {
        std::fprintf(stderr, "start-up failed\n");
        app.ExitInstance();
        close(stopSignals);
        return 1;
    }
    std::printf("running\n");
    std::fflush(stdout);

    WaitForStopSignal(stopSignals);
    close(stopSignals);
    std::printf("stopping\n");
    const bool stopped = app.ExitInstance();
    std::printf("stopped\n");
    return stopped ? 0 : 1;
}

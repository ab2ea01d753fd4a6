// Loaded into the program under test with LD_PRELOAD: a name service that never
// answers. The first lookup says so on standard error; every lookup blocks for good.
#include <unistd.h>

#include <atomic>

struct addrinfo;

extern "C" int getaddrinfo(const char*, const char*, const addrinfo*, addrinfo**) {
    static std::atomic<bool> told{false};
    if (!told.exchange(true)) {
        static const char kLine[] = "name service holds a lookup\n";
        [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, kLine, sizeof kLine - 1);
    }
    for (;;)
        pause();
}

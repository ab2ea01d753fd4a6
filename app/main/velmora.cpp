#include <cstdio>

#include "app/ZnDataFolder.h"
#include "app/ZnVersion.h"

int main() {
    std::printf("%s %s\n", kProgramName, kProgramVersion);
    std::printf("data folder: %s\n", ResolveDataFolder().c_str());
    return 0;
}

// Any bytes as a settings file: reads never fail or read past the text, and a key
// written is read back as written.
#include "core/ZnIniFile.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// The settings file of this run, removed when the fuzzer exits.
struct ScratchFile {
    std::string path = "/tmp/velmora-ini-fuzz-" + std::to_string(::getpid()) + ".ini";
    ~ScratchFile() { std::remove(path.c_str()); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const ScratchFile scratch;
    const std::string& path = scratch.path;
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    ZnIniFile ini(path);
    std::u16string out;
    for (const char16_t* section : {u"S", u"Settings\\Database", u""}) {
        for (const char16_t* key : {u"K", u"Enabled", u"x"}) {
            ini.GetString(out, section, key, u"d", 8);
            ReadProfileStringGrowing(ini, out, section, key, u"default");
            ini.GetInt(section, key, -1);
        }
    }
    if (ini.WriteString(u"S", u"K", u"written") == 0) {
        ini.GetString(out, u"S", u"K", u"", 1024);
        if (out != u"written")
            __builtin_trap();
    }
    return 0;
}

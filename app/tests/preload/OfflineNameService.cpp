// Loaded into the program under test with LD_PRELOAD: the name service of a
// machine without Internet access. Numeric addresses are taken as they are; a
// name does not resolve, and no lookup leaves the machine.
#include <dlfcn.h>
#include <netdb.h>

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
    using Lookup = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static const auto next = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
    if (!next)
        return EAI_FAIL;
    addrinfo numeric{};
    if (hints)
        numeric = *hints;
    numeric.ai_flags |= AI_NUMERICHOST;
    return next(node, service, &numeric, result);
}

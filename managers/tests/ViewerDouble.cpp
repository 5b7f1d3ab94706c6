// A stand-in for the certificate viewer, for tests: its answers come from
// the environment, and it records what it was handed.
//   VIEWER_DOUBLE_INIT    what initialise answers (default 0)
//   VIEWER_DOUBLE_RESULT  what showCertificate answers (default 0)
//   VIEWER_DOUBLE_RECORD  file that receives the flag as text, a line feed
//                         and the DER bytes
#include <cstdio>
#include <cstdlib>

#include "viewer/ViewerInterface.h"

namespace {

unsigned long FromEnvironment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? std::strtoul(value, nullptr, 0) : 0;
}

int Initialise()
{
    return static_cast<int>(FromEnvironment("VIEWER_DOUBLE_INIT"));
}

uint32_t ShowCertificate(int flag, const unsigned char* der, uint32_t length)
{
    if (const char* path = std::getenv("VIEWER_DOUBLE_RECORD")) {
        if (FILE* file = std::fopen(path, "wb")) {
            std::fprintf(file, "%d\n", flag);
            std::fwrite(der, 1, length, file);
            std::fclose(file);
        }
    }
    return static_cast<uint32_t>(FromEnvironment("VIEWER_DOUBLE_RESULT"));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int GetFunctionList(ViewerFunctionList* list)
{
    list->unused = nullptr;
    list->initialise = &Initialise;
    list->showCertificate = &ShowCertificate;
    return 0;
}

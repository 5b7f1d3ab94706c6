// Plays the certificate propagation side for tests and demonstrations: it
// owns the shared flag word that the utility writes into.
//
//   sharedflag_host create [VALUE]   create the mapping holding VALUE (default 0)
//   sharedflag_host read             print the word as 0xXXXXXXXX
//   sharedflag_host write VALUE      replace the whole word
//   sharedflag_host remove           remove the mapping
// With --name NAME first, it plays the owner of a mapping of that name
// instead of the real one (tests).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "SharedMemory.h"
#include "SharedMemoryFlag.h"

using tovrik::sharedmem::SharedMapping;

namespace {

bool ParseWord(const char* text, uint32_t& value)
{
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(text, &end, 0);
    if (*text == '\0' || *end != '\0' || *text == '-' || parsed > 0xFFFFFFFFull) return false;
    value = static_cast<uint32_t>(parsed);
    return true;
}

int Report(const char* what, uint32_t error)
{
    std::fprintf(stderr, "sharedflag_host: %s failed with error %u\n", what, error);
    return 1;
}

int Usage()
{
    std::fprintf(stderr,
                 "usage: sharedflag_host [--name NAME] create [VALUE] | read | write VALUE | remove\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string name = SharedFlagName;
    if (argc >= 3 && std::strcmp(argv[1], "--name") == 0) {
        name = argv[2];
        argc -= 2;
        argv += 2;
    }
    if (argc < 2) return Usage();
    const std::string command = argv[1];
    uint32_t value = 0;
    if ((command == "create" && argc == 3) || (command == "write" && argc == 3)) {
        if (!ParseWord(argv[2], value)) return Usage();
    } else if (!(argc == 2 && (command == "create" || command == "read" || command == "remove"))) {
        return Usage();
    }

    SharedMapping mapping;
    if (command == "remove") {
        const uint32_t error = tovrik::sharedmem::RemoveObject(name);
        return error ? Report("remove", error) : 0;
    }
    const uint32_t error = command == "create"
                               ? SharedMapping::Create(name, sizeof(uint32_t), mapping)
                               : SharedMapping::OpenExisting(name, sizeof(uint32_t), mapping);
    if (error) return Report(command.c_str(), error);
    if (command == "read") {
        uint32_t word = 0;
        std::memcpy(&word, mapping.Address(), sizeof word);
        std::printf("0x%08X\n", word);
    } else {
        std::memcpy(mapping.Address(), &value, sizeof value);
    }
    return 0;
}

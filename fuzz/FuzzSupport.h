// What the fuzz targets share: a failed property ends the run the way a
// sanitizer report does, with the reason on stderr and the input saved by
// the fuzzer.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace fuzz {

inline void Require(bool holds, const char* what)
{
    if (holds)
        return;
    std::fprintf(stderr, "fuzz property broken: %s\n", what);
    std::abort();
}

}  // namespace fuzz

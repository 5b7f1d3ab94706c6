#include "TimeScale.h"

#include <climits>
#include <cstdlib>

namespace guitest {

namespace {

// A GUI test program runs about three times slower under the sanitizers on
// a quiet machine, and slower again, in either build, on a machine that
// carries two or three times as much work as it has cores.
#if defined(TOVRIK_SANITIZED_BUILD)
constexpr int kBuildFactor = 8;
#else
constexpr int kBuildFactor = 3;
#endif

int EnvironmentFactor()
{
    const char* text = std::getenv("TOVRIK_TEST_TIME_SCALE");
    if (text == nullptr || *text == '\0')
        return 1;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value < 1 || value > 100)
        return 1;
    return static_cast<int>(value);
}

}  // namespace

int TimeScale()
{
    static const int scale = kBuildFactor * EnvironmentFactor();
    return scale;
}

int Stretched(int ms)
{
    const long long stretched = static_cast<long long>(ms) * TimeScale();
    return stretched > INT_MAX ? INT_MAX : static_cast<int>(stretched);
}

}  // namespace guitest

// Line-wise mutations for the fuzz targets of line-based files (the token
// state, registry hives, the settings file). Byte mutations seldom remove or
// move a whole record; half of the mutations here do just that, so records
// out of order, missing, doubled or in another's place are tried as often as
// changed bytes. Include it in one target's file only: it defines the
// fuzzer's mutation hook.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace fuzz {

inline std::vector<std::string> SplitKeepingEnds(const uint8_t* data, size_t size)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            lines.emplace_back(reinterpret_cast<const char*>(data) + start, i + 1 - start);
            start = i + 1;
        }
    }
    if (start < size)
        lines.emplace_back(reinterpret_cast<const char*>(data) + start, size - start);
    return lines;
}

}  // namespace fuzz

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    std::minstd_rand random(seed);
    std::vector<std::string> lines = fuzz::SplitKeepingEnds(data, size);
    if (random() % 2 == 0 || lines.size() < 2)
        return LLVMFuzzerMutate(data, size, maxSize);
    const size_t a = random() % lines.size(), b = random() % lines.size();
    switch (random() % 4) {
    case 0: lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(a)); break;
    case 1: lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(b), lines[a]); break;
    case 2: std::swap(lines[a], lines[b]); break;
    default: {
        std::string moved = std::move(lines[a]);
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(a));
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(b % (lines.size() + 1)), std::move(moved));
    }
    }
    std::string joined;
    for (const std::string& line : lines)
        joined += line;
    if (joined.size() > maxSize)
        return LLVMFuzzerMutate(data, size, maxSize);
    std::memcpy(data, joined.data(), joined.size());
    return joined.size();
}

// The registry hive parser. A hive file ends with a checksum of its body, so
// almost every mutated file would stop at that line; the input is taken as a
// body and sealed with its true checksum, which lets the fuzzer reach the
// parser behind it. Every accepted hive must write back to the same bytes:
// the store writes nothing but that form, so any other text it accepts is a
// text it could never have written.
#include "HiveData.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "LineMutations.h"

using tovrik::registry::detail::HiveData;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string body(reinterpret_cast<const char*>(data), size);
    for (const std::string& text : {body, tovrik::registry::detail::SealHiveBody(body)}) {
        const auto hive = HiveData::Parse(text);
        if (!hive)
            continue;
        fuzz::Require(hive->Serialize() == text, "an accepted hive writes back differently");
    }
    return 0;
}

// The token's state decoder. A state file ends with a check over its body,
// so the input is also taken as a body and sealed with its true check, which
// lets the fuzzer reach the decoder behind it. A state of the current
// version that the decoder accepts must encode back to the same bytes: the
// token writes nothing but that form.
#include "StateCodec.h"

#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "LineMutations.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string body(reinterpret_cast<const char*>(data), size);
    for (const std::string& text : {body, softtoken::sealStateBody(body)}) {
        softtoken::State state;
        int version = 0;
        if (!softtoken::decodeState(text, state, nullptr, &version))
            continue;
        const std::string again = softtoken::encodeState(state);
        if (version == softtoken::kStateVersion)
            fuzz::Require(again == text, "an accepted state encodes back differently");
        // Whatever version it came in, what it encodes to reads back the same.
        softtoken::State reread;
        fuzz::Require(softtoken::decodeState(again, reread) && softtoken::encodeState(reread) == again,
                      "an encoded state does not read back");
    }
    return 0;
}

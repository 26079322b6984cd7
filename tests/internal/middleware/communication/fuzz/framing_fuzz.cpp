// libFuzzer entry for the framing readers (built with ZAV_FUZZ on clang).
#include <cstdlib>

#include "framing_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!FramingCheckOne(data, size))
    {
        abort();
    }
    return 0;
}

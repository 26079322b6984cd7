// libFuzzer entry for the token file reader, the element field list and the
// "SLTF" buffer reader (built with ZAV_FUZZ on clang).
#include <cstdlib>

#include "tokenfile_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (TokenFileCheckOne(data, size) == eTokenFileOutcome::eBroken)
    {
        abort();
    }
    return 0;
}

// libFuzzer entry for the policy check and store (built with ZAV_FUZZ on clang).
#include <cstdlib>

#include "policystore_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!PolicyStoreCheckOne(data, size))
    {
        abort();
    }
    return 0;
}

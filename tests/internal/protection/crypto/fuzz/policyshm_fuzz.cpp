// libFuzzer entry for the policy share key reader, the wrapped-key reader and
// the persistent record reader (built with ZAV_FUZZ on clang).
#include <cstdlib>

#include "policyshm_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!PolicyShmCheckOne(data, size))
    {
        abort();
    }
    return 0;
}

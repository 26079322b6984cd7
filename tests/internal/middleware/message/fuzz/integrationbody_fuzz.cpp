// libFuzzer entry for the integration body reader (built with ZAV_FUZZ on clang).
#include <cstdlib>

#include "integrationbody_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!IntegrationCheckOne(data, size))
    {
        abort();
    }
    return 0;
}

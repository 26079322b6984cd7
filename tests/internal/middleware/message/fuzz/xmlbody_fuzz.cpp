// libFuzzer entry for the text/xml body reader (built with ZAV_FUZZ on clang).
#include <cstdlib>

#include "xmlbody_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!XmlCheckOne(data, size))
    {
        abort();
    }
    return 0;
}

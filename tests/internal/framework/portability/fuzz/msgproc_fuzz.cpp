// libFuzzer entry for the MSGPROC reader (built with ZAV_FUZZ on clang).
#include <cstdlib>

#include "msgproc_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!MsgprocCheckOne(data, size))
    {
        abort();
    }
    return 0;
}

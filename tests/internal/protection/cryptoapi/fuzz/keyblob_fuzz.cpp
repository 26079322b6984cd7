// libFuzzer entry for the key blob reader (built with ZAV_FUZZ on clang).
#include "keyblob_check.h"
#include "randpoll.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool started = []
    {
        static const stRandPollConfig noCommands = {nullptr, 0, 1000, 500};
        randSetPollConfig(&noCommands);
        return cptAppInitCryptoLibrary(nullptr) == 1;
    }();
    if (!started || !KeyBlobCheckOne(data, size))
    {
        abort();
    }
    return 0;
}

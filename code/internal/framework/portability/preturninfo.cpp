/*
 * Cuts failure texts to the fixed message buffer by way of a local copy and answers the other
 * platform hooks with a constant 1.
 */
#include "preturninfo.h"

#include <cstring>

int P_setInfoMessage(const char* text, char* buffer)
{
    if (text == nullptr || buffer == nullptr)
    {
        return -1;
    }
    // strnlen stops at the buffer size: a text of 300 characters gives 256 here and is cut to 255
    // below.
    size_t len = strnlen(text, P_RETURNINFO_SIZE);
    if (len == 0)
    {
        return -1;
    }
    if (len >= P_RETURNINFO_SIZE)
    {
        len = P_RETURNINFO_SIZE - 1;
    }
    // The text may live inside the buffer itself.
    char copy[P_RETURNINFO_SIZE];
    memcpy(copy, text, len);
    memset(buffer, 0, P_RETURNINFO_SIZE);
    memcpy(buffer, copy, len);
    return 1;
}

int P_setReportMode()
{
    return 1;
}

int P_dumpMemoryLeaks()
{
    return 1;
}

int P_getOSPlatform()
{
    return 1;
}

/*
 * Fits the error-text lookup and an ownership test to callers that hold a bare character buffer,
 * which must have 256 characters whenever it is not null.
 */
#include "psyserror.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "preturninfo.h"
#include "psystem.h"

void P_setSystemErrorText(int err, char* msg)
{
    if (msg != nullptr)
    {
        // stP_RETURNINFO is exactly the 256-character buffer.
        P_getReturnInfo(err, reinterpret_cast<stP_RETURNINFO*>(msg));
    }
}

int P_isOwnIpcObject(uid_t owner, uid_t creator, char* msg)
{
    const uid_t self = geteuid();
    const auto allowed = [self](uid_t uid) { return uid == self || uid == 0; };
    // With effective uid 1000, owner 1000 and creator 0 pass, while owner 1000 and creator 1001
    // give -6.
    if (allowed(owner) && allowed(creator))
    {
        return 1;
    }
    if (msg != nullptr)
    {
        char text[P_RETURNINFO_SIZE];
        snprintf(text, sizeof(text), "Object belongs to uid %u (created by uid %u), not to uid %u",
                 static_cast<unsigned>(owner), static_cast<unsigned>(creator), static_cast<unsigned>(self));
        P_setInfoMessage(text, msg);
    }
    return -6;
}

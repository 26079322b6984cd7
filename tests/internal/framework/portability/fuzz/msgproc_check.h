#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "pmsgproc.h"

// One fuzz input: parse it and, when it reads cleanly, write it back. A clean
// read must give back exactly the bytes of head and body. Returns false when
// that property breaks; memory errors are the sanitizers' to catch.
inline bool MsgprocCheckOne(const uint8_t* data, size_t size)
{
    if (size > UINT32_MAX)
    {
        return true;
    }
    stMSGPROC_MSG* msg = nullptr;
    char info[256] = {};
    if (P_MSGPROCmsgNew(&msg, 0, info) != 1)
    {
        return false;
    }
    const int rc = P_MSGPROCBuff2Msg(msg, uint32_t(size), data, info);
    bool ok = true;
    if (rc == 1)
    {
        uint32_t needed = 0;
        ok = P_MSGPROCMsg2Buff(msg, &needed, nullptr, info) == -16 && needed <= size;
        if (ok)
        {
            std::vector<unsigned char> out(needed);
            uint32_t given = needed;
            ok = P_MSGPROCMsg2Buff(msg, &given, out.data(), info) == 1 && given == needed &&
                 memcmp(out.data(), data, needed) == 0;
        }
    }
    P_MSGPROCmsgFree(&msg, info);
    return ok;
}

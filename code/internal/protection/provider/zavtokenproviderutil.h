#pragma once

#include <cstdint>
#include <cstring>

#include "preturninfo.h"
#include "ptokenzavresult.h"
#include "zavcallrecords.h"

// Small helpers shared by the token link's files; not part of its interface.

namespace zavtokenprovider
{

using ptokenzavresult::SetCode;

inline int Fail(char* message, stZAV_ACTION_RESULT* result, const char* text, int rc, unsigned int code)
{
    if (message != nullptr && text != nullptr)
    {
        P_setInfoMessage(text, message);
    }
    SetCode(result, code);
    return rc;
}

inline void CopyMessage(char* to, const char* from)
{
    // Both are at least 256 bytes; the last byte of the 257-byte text stays 0.
    std::memcpy(to, from, P_RETURNINFO_SIZE - 1);
    to[P_RETURNINFO_SIZE - 1] = 0;
}

// Bit t: the token type takes data type t.
uint32_t AcceptedDataTypes(unsigned int tokenType);

} // namespace zavtokenprovider

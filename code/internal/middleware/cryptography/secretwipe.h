#pragma once

#include "cbytebuffer.h"
#include "pstring.h"

#include <openssl/crypto.h>

// Overwrites secrets (passwords, PINs, key bytes) before their holder lets
// them go; the compiler may not drop the stores.
inline void WipeSecret(PString& text)
{
    if (text.size() > 0)
    {
        OPENSSL_cleanse(&text[0], text.size());
    }
    text = PString();
}

inline void WipeSecret(CByteBuffer& buffer)
{
    if (buffer.GetData() != nullptr && buffer.GetCapacity() > 0)
    {
        OPENSSL_cleanse(buffer.GetData(), buffer.GetCapacity());
    }
    buffer.Clear();
}

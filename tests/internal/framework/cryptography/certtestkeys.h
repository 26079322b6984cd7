#pragma once

#include "ccryptokey.h"
#include "ccryptosession.h"
#include "cpt.h"

// An RSA-2048 key pair of the software provider: TLS refuses shorter keys.
inline int MakeRsa2048Pair(CCryptoSession& session, CCryptoKey& key, unsigned int exportFormat)
{
    CKeyProperties properties;
    properties.Initialize(0, 0, 72, 6, exportFormat, 0, "RSA", "");
    properties.SetKeyType(static_cast<int>(CPT_KEY_RSA2048_PRIVATE));
    key.Initialize(&properties);
    return key.CreatePair(&session);
}

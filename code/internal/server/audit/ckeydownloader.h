#pragma once

#include "cbytebuffer.h"
#include "pstring.h"

// Fetches the data key of an earlier key-encryption key by its id, for
// cache files written before a key change. The central-server client
// provides it; tests provide their own.
class CKeyDownloader
{
public:
    virtual ~CKeyDownloader() = default;
    // 1 with the key bytes; any other result means no key.
    virtual int DownloadKey(const PString& keyId, CByteBuffer& key) = 0;
};

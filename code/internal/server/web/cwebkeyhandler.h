#pragma once

#include <atomic>

#include "cbasesubject.h"
#include "cbytebuffer.h"
#include "cwebhandler.h"

// Fetches data-store keys: the current one (key path alone) or one by UID
// (key path followed by the UID). Reached only through the web manager,
// which holds its mutex, so requests are serialised; the thread ends at once
// and every request runs in the caller's thread. Key bytes are never logged.
class CWebKeyHandler : public CWebHandler, public CBaseSubject
{
public:
    CWebKeyHandler(CWebManager* manager, CHttpClient* client, const PString& url, const PString& ipAddress,
                   const PString& nodeUid, unsigned char addIpHeader);
    ~CWebKeyHandler() override;

    // 1 with the key's UID and bytes; -1 empty path or base URL; the
    // client's code; -7 an answer that is not a key document or whose key is
    // empty, short or without UID.
    int GetKey(const PString& path, PString& keyUid, CByteBuffer& keyValue);
    // Decodes a key document; the key's text in answer is overwritten.
    int HandleKeyResponse(CByteBuffer& answer, PString& keyUid, CByteBuffer& keyValue);

    // A key document is a UID and 32 bytes in base64; anything larger is refused (-17).
    static constexpr unsigned int MAX_ANSWER_LENGTH = 16u * 1024u;

    int GetKeyTime(long long& out) const
    {
        out = m_i8KeyTime.load();
        return 1;
    }
    int SetKeyTime(const long long& time)
    {
        m_i8KeyTime = time;
        return 1;
    }

    int Run() override;
    int Stop() override;

private:
    PString m_sBaseUrl;
    std::atomic<long long> m_i8KeyTime;
};

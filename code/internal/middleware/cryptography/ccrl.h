#pragma once

#include "cbytebuffer.h"
#include "ccacert.h"
#include "ccertprovider.h"
#include "cclientcert.h"
#include "ccrlinfo.h"
#include "ccryptokey.h"
#include "pstring.h"

// A certificate revocation list: built on a CA (Initialize, Update for each
// revoked certificate, Finish) or imported from DER.
class CCrl
{
public:
    // Revocation-list files are read into this many bytes at most.
    static constexpr unsigned int FILE_CAPACITY = 64 * 1024;

    CCrl();
    // The library handles have one owner: a copy would release them twice.
    CCrl(const CCrl&) = delete;
    CCrl& operator=(const CCrl&) = delete;
    virtual ~CCrl();

    int Initialize(CCaCert* caCert, CCryptoKey* caKey);
    int Update(CClientCert* cert);
    // Signs the list, valid for nextUpdateSeconds; the build context ends.
    int Finish(unsigned int nextUpdateSeconds);
    int GetHandle(stKptHandle*& handle) const;
    int GetContexHandle(stKptCrlContext*& handle) const;
    // The facts are also kept in the object.
    int GetInfo(CCrlInfo& info);
    int Import(CCertProvider* provider, CByteBuffer& bytes);
    int LoadFromFile(const PString& path, CCertProvider* provider);
    int Export(CByteBuffer& out);
    int SaveToFile(const PString& path, CByteBuffer& data);
    // Releases the library's list; -1 without one.
    int Destroy();

private:
    void Adopt(stKptHandle* handle);

    CCrlInfo m_info;
    stKptHandle* m_pHandle;
    stKptCrlContext* m_pContext;
};

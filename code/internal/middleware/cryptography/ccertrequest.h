#pragma once

#include "cbytebuffer.h"
#include "ccertprovider.h"
#include "ccertrequestinfo.h"
#include "ccryptokey.h"
#include "pstring.h"

// A certificate signing request (read in DER or PEM, written in DER).
class CCertRequest
{
public:
    // Request files are read into this many bytes at most.
    static constexpr unsigned int FILE_CAPACITY = 64 * 1024;

    CCertRequest();
    // The library handle has one owner: a copy would release it twice.
    CCertRequest(const CCertRequest&) = delete;
    CCertRequest& operator=(const CCertRequest&) = delete;
    virtual ~CCertRequest();

    int Generate(CCryptoKey* key, CCertProvider* provider, const PString& country,
                 const PString& organisation, const PString& unit, const PString& commonName);
    int GetHandle(stKptHandle*& handle) const;
    // The facts are also kept in the object.
    int GetInfo(CCertRequestInfo& info);
    int Import(CCertProvider* provider, CByteBuffer& bytes);
    int LoadFromFile(const PString& path, CCertProvider* provider);
    int Export(CByteBuffer& out);
    int SaveToFile(const PString& path, CByteBuffer& data);
    // Releases the library's request; -1 without one.
    int Destroy();

private:
    void Adopt(stKptHandle* handle);

    CCertRequestInfo m_info;
    stKptHandle* m_pHandle;
};

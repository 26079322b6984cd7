#pragma once

#include <deque>

#include "cbytebuffer.h"
#include "preturninfo.h"
#include "pstring.h"
#include "zavrecords.h"

// What the protector services ask of a pooled provider handler (handler id
// 6). A handler lent under id 6 offers this view of itself; every failure
// text is left as the handler's last error.
class CZavOperations
{
public:
    // Bytes of a request; an empty value is null with length 0.
    struct stBytes
    {
        const unsigned char* m_pData = nullptr;
        unsigned int m_ui4Length = 0;
    };
    // One protect, unprotect or reprotect of a value, or the common part of
    // a bulk call (without m_data and m_ui4NullIndicator). The old data
    // element, IV and tweak are those of a reprotect. Texts are
    // zero-terminated; a null encoding is none.
    struct stRequest
    {
        unsigned int m_ui4Flags = 0;
        unsigned int m_ui4Function = 0;
        unsigned int m_ui4DataType = 0;
        const char* m_pszUser = nullptr;
        unsigned int m_ui4SecurityCoordinate = 0;
        unsigned int m_ui4Vendor = 0;
        const char* m_pszDataElement = nullptr;
        const char* m_pszOldDataElement = nullptr;
        stBytes m_iv;
        stBytes m_oldIv;
        stBytes m_tweak;
        stBytes m_oldTweak;
        const char* m_pszEncoding = nullptr;
        // A valid pointer also for an empty value.
        stBytes m_data;
        unsigned int m_ui4NullIndicator = 0;
        const char* m_pszClientIp = "";
        unsigned int m_ui4ClientIpLength = 0;
    };
    // Where a single-value operation writes: m_ui4Length is the capacity of
    // m_pData going in and the bytes written coming out.
    struct stOutput
    {
        unsigned char* m_pData = nullptr;
        unsigned int m_ui4Length = 0;
        unsigned int m_ui4Null = 0;
    };

    virtual ~CZavOperations() = default;

    virtual int Protect(const stRequest& request, stOutput& output, stZAV_ACTION_RESULT& result) = 0;
    virtual int UnProtect(const stRequest& request, stOutput& output, stZAV_ACTION_RESULT& result) = 0;
    virtual int ReProtect(const stRequest& request, stOutput& output, stZAV_ACTION_RESULT& result) = 0;
    // Output items are appended; their data buffers are allocated with
    // calloc and belong to the caller (free).
    virtual int BulkProtect(const stRequest& request, std::deque<stP_DATA_ITEM> input,
                            std::deque<stP_DATA_ITEM>& output, int& errorIndex, stZAV_ACTION_RESULT& result,
                            unsigned char protect) = 0;
    virtual int BulkUnProtect(const stRequest& request, std::deque<stP_DATA_ITEM> input,
                              std::deque<stP_DATA_ITEM>& output, int& errorIndex, stZAV_ACTION_RESULT& result) = 0;
    virtual int CheckAccess(unsigned char accessType, const char* dataElement, unsigned int dataElementLength,
                            const char* user, unsigned int userLength, unsigned int vendor,
                            stZAV_ACTION_RESULT& result, const char* clientIp, unsigned int clientIpLength) = 0;
    virtual int GetDefaultDataElement(const PString& policyName, PString& dataElement) = 0;
    virtual int GetCurrentKeyId(const PString& dataElement, unsigned int& keyId) = 0;
    virtual int ExtractKeyId(const PString& dataElement, const CByteBuffer& protectedValue, unsigned int& keyId,
                             stP_RETURNINFO* info) = 0;
};

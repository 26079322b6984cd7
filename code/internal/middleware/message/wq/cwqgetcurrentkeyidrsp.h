#pragma once

#include "cbasemessage.h"

// The answer with a key id (9053, and under its own id the answer to a
// key id request): the provider's return code and the key id.
class CWQGetCurrentKeyIdRsp : public CBaseMessage
{
public:
    CWQGetCurrentKeyIdRsp();
    explicit CWQGetCurrentKeyIdRsp(const unsigned int& messageId);
    ~CWQGetCurrentKeyIdRsp() override = default;

    // "returnvalue"."retcode" (signed) and "dataelement"."id" (unsigned).
    // 1, or the first failure.
    int Encode() override;
    // Both elements are required; "id" is too (error 600 "id", -8), the
    // return code is not.
    int Decode(CError& error) override;

    int GetReturnCode() const { return m_i4ReturnCode; }
    int SetReturnCode(int code);
    unsigned int GetKeyId() const { return m_ui4KeyId; }
    void SetKeyId(unsigned int keyId) { m_ui4KeyId = keyId; }

private:
    int m_i4ReturnCode;
    unsigned int m_ui4KeyId;
};

#pragma once

#include "cbasemdc.h"
#include "cbytebuffer.h"

// One policy authorisation entry: a resource and its password. The password
// is a secret: it never goes into a message, and it is wiped when the entry
// lets it go.
class CPolicyAuthMdc : public CBaseMdc
{
public:
    CPolicyAuthMdc() = default;
    CPolicyAuthMdc(const CPolicyAuthMdc& other) = default;
    CPolicyAuthMdc& operator=(const CPolicyAuthMdc& other);
    ~CPolicyAuthMdc() override;

    // "id", and "resource" when not empty. 1.
    int Encode(CMessageAttributeList& list) override;
    // The id must not be negative (0), the resource 1 to 200 characters
    // (-18); "passwordhash", when a peer sends it, fills the password. 1.
    int Decode(CMessageAttributeList& list, CError& error) override;
    using CBaseMdc::Decode;
    using CBaseMdc::Encode;

    // Id, resource and encrypted password; -1 when one of the texts is empty.
    int GetHash(CByteBuffer& digest) const;

    int GetPolicyID() const { return m_i4PolicyId; }
    void SetPolicyID(int id) { m_i4PolicyId = id; }
    PString GetResource() const { return m_sResource; }
    void SetResource(const PString& resource) { m_sResource = resource; }
    PString GetPassword() const { return m_sPassword; }
    void SetPassword(const PString& password);
    void SetPasswordEnc(const PString& password);

private:
    int m_i4PolicyId = 0;
    PString m_sResource;
    PString m_sPassword;
    PString m_sPasswordEnc;
};

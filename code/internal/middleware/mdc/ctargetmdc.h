#pragma once

#include "cbasemdc.h"
#include "cbytebuffer.h"

// The data element side of a target, written as the attributes of a
// "dataelement" element. The hash number travels only in the digest.
class CTargetMdc : public CBaseMdc
{
public:
    CTargetMdc();
    CTargetMdc(const CTargetMdc& other) = default;
    CTargetMdc& operator=(const CTargetMdc& other) = default;
    ~CTargetMdc() override = default;

    // "id", "name", "tokenname", "ciphertextformat" (always, even empty),
    // "formatname". 1.
    int Encode(CMessageAttributeList& list) override;
    // Checks the id and the data element name; 1 once both pass.
    int Decode(CMessageAttributeList& list, CError& error) override;
    using CBaseMdc::Decode;
    using CBaseMdc::Encode;

    // -1 for an empty name.
    int GetHash(CByteBuffer& digest) const;

    int GetDataElementID() const { return m_i4Id; }
    void SetDataElementID(int id) { m_i4Id = id; }
    PString GetDataElementName() const { return m_sName; }
    void SetDataElementName(const PString& name) { m_sName = name; }
    PString GetTokenName() const { return m_sTokenName; }
    void SetTokenName(const PString& name) { m_sTokenName = name; }
    unsigned int GetDataElementHash() const { return m_ui4Hash; }
    void SetDataElementHash(unsigned int hash) { m_ui4Hash = hash; }
    PString GetCipherFormat() const { return m_sCipherFormat; }
    void SetCipherFormat(const PString& format) { m_sCipherFormat = format; }
    PString GetOutFormat() const { return m_sOutFormat; }
    void SetOutFormat(const PString& format) { m_sOutFormat = format; }

private:
    int m_i4Id;
    PString m_sName;
    PString m_sTokenName;
    unsigned int m_ui4Hash;
    PString m_sCipherFormat;
    PString m_sOutFormat;
};

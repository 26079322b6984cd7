#pragma once

#include "cbasemdc.h"
#include "cbytebuffer.h"

// One mask: how many characters stay clear from the left and the right,
// whether the value is masked and with which character. The mask hash
// travels only in the digest.
class CMaskMdc : public CBaseMdc
{
public:
    CMaskMdc();
    CMaskMdc(const CMaskMdc& other) = default;
    CMaskMdc& operator=(const CMaskMdc& other) = default;
    ~CMaskMdc() override = default;

    int Encode(CMessageAttributeList& list) override;
    // Numbers must be 0 or above (0 on failure), the name 1 to 132
    // characters (-18). 1 once all pass.
    int Decode(CMessageAttributeList& list, CError& error) override;
    using CBaseMdc::Decode;
    using CBaseMdc::Encode;

    int GetHash(CByteBuffer& digest) const;

    int GetMaskID() const { return m_i4MaskId; }
    void SetMaskID(int id) { m_i4MaskId = id; }
    int GetDataElementID() const { return m_i4DataElementId; }
    void SetDataElementID(int id) { m_i4DataElementId = id; }
    int GetCharsFromRight() const { return m_i4FromRight; }
    void SetCharsFromRight(int count) { m_i4FromRight = count; }
    int GetCharsFromLeft() const { return m_i4FromLeft; }
    void SetCharsFromLeft(int count) { m_i4FromLeft = count; }
    int GetIsMasked() const { return m_i4Masked; }
    void SetIsMasked(int masked) { m_i4Masked = masked; }
    unsigned int GetMaskHash() const { return m_ui4MaskHash; }
    void SetMaskHash(unsigned int hash) { m_ui4MaskHash = hash; }
    PString GetMaskingChar() const { return m_sMaskingChar; }
    void SetMaskingChar(const PString& character) { m_sMaskingChar = character; }
    PString GetDescription() const { return m_sDescription; }
    void SetDescription(const PString& description) { m_sDescription = description; }
    PString GetName() const { return m_sName; }
    void SetName(const PString& name) { m_sName = name; }

private:
    int m_i4MaskId;
    int m_i4DataElementId;
    int m_i4FromRight;
    int m_i4FromLeft;
    int m_i4Masked;
    unsigned int m_ui4MaskHash;
    PString m_sMaskingChar;
    PString m_sDescription;
    PString m_sName;
};

#pragma once

#include <deque>

#include "cbasemdc.h"
#include "cbytebuffer.h"
#include "cdataelementkeyinfomdc.h"
#include "cmessageposition.h"
#include "ctokenelementmdc.h"

// One data element of the policy: id, name, keys, cipher and token settings
// and its key list. Written as a "dataelement" element with a "tokenelement"
// child and, when it has keys, a "dataelementkeylist".
class CDataElementMdc : public CBaseMdc
{
public:
    CDataElementMdc();
    CDataElementMdc(const CDataElementMdc& other) = default;
    CDataElementMdc& operator=(const CDataElementMdc& other) = default;
    ~CDataElementMdc() override = default;

    // Reads the "dataelement" element the list views, its token element and
    // its keys; the keys read are appended to those already held.
    int Decode(CMessageAttributeList& list, CError& error, CMessageTranslator* translator) override;
    using CBaseMdc::Decode;
    using CBaseMdc::Encode;
    // Writes the element under parent: 1 or the first failing result.
    virtual int Encode(CMessageTranslator* translator, CMessagePosition& parent);

    // SHA-1 of the identifying fields; -1 for an empty name.
    int GetHash(CByteBuffer& digest) const;
    // A new key may be created only for the key-id header format and only
    // while no key is in state 0.
    void CalculateCreateKeyProperty();

    int GetDataElementID() const { return m_i4Id; }
    int SetDataElementID(int id);
    PString GetDataElementName() const { return m_sName; }
    int SetDataElementName(const PString& name);
    PString GetDescription() const { return m_sDescription; }
    int SetDescription(const PString& description);
    int GetInitialKeyID() const { return m_i4InitialKeyId; }
    int SetInitialKeyID(int id);
    int GetCurrentKeyID() const { return m_i4CurrentKeyId; }
    int SetCurrentKeyID(int id);
    PString GetAlgorithm() const { return m_sAlgorithm; }
    int SetAlgorithm(const PString& algorithm);
    PString GetIVSetting() const { return m_sIvSetting; }
    int SetIVSetting(const PString& setting);
    PString GetCheckSumSetting() const { return m_sCheckSumSetting; }
    int SetCheckSumSetting(const PString& setting);
    PString GetPaddingSetting() const { return m_sPaddingSetting; }
    int SetPaddingSetting(const PString& setting);
    PString GetCipherFormat() const { return m_sCipherFormat; }
    int SetCipherFormat(const PString& format);
    unsigned char GetCanCreatekey() const { return m_ui1CanCreateKey; }
    PString GetCreatedTime() const { return m_sCreatedTime; }
    int SetCreatedTime(const PString& time);
    PString GetModifiedTime() const { return m_sModifiedTime; }
    int SetModifiedTime(const PString& time);
    int GetKeyLifeTime() const { return m_i4KeyLifeTime; }
    int SetKeyLifeTime(int lifeTime);
    PString GetTokenName() const { return m_sTokenName; }
    int SetTokenName(const PString& name);
    int GetDataElementType() const { return m_i4DataElementType; }
    int SetDataElementType(int type);
    std::deque<CDataElementKeyInfoMdc> GetKeyInfo() const { return m_keys; }
    int SetKeyInfo(const std::deque<CDataElementKeyInfoMdc>& keys);
    PString GetFormatName() const { return m_sFormatName; }
    int SetFormatName(const PString& name);
    CTokenElementMdc GetTokenProperty() const { return m_clTokenElement; }
    int SetTokenProperty(CTokenElementMdc tokenElement);

private:
    int DecodeKeys(const CMessageAttributeList& list, CError& error, CMessageTranslator* translator);

    int m_i4Id;
    PString m_sName;
    PString m_sDescription;
    int m_i4InitialKeyId;
    int m_i4CurrentKeyId;
    PString m_sAlgorithm;
    PString m_sIvSetting;
    PString m_sCheckSumSetting;
    PString m_sPaddingSetting;
    PString m_sCipherFormat;
    unsigned char m_ui1CanCreateKey;
    PString m_sCreatedTime;
    PString m_sModifiedTime;
    int m_i4KeyLifeTime;
    PString m_sTokenName;
    int m_i4DataElementType;
    std::deque<CDataElementKeyInfoMdc> m_keys;
    PString m_sFormatName;
    CTokenElementMdc m_clTokenElement;
};

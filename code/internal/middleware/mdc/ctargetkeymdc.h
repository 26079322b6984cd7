#pragma once

#include <deque>

#include "cbasemdc.h"
#include "ckeymdc.h"
#include "cmessageposition.h"
#include "ctargetmdc.h"

// A target with its keys: a "targetkey" element holding the target's
// "dataelement" element and a "keylist" of "key" elements.
class CTargetKeyMdc : public CBaseMdc
{
public:
    CTargetKeyMdc() = default;
    CTargetKeyMdc(const CTargetKeyMdc& other) = default;
    CTargetKeyMdc& operator=(const CTargetKeyMdc& other) = default;
    ~CTargetKeyMdc() override = default;

    using CBaseMdc::Decode;
    using CBaseMdc::Encode;
    // 1 or the first failing result; no "keylist" without keys.
    virtual int Encode(CMessageTranslator* translator, CMessagePosition& position);
    // `list` views the "targetkey" element; the keys read are appended.
    virtual int Decode(CMessageTranslator* translator, CMessageAttributeList& list, CError& error);

    // SHA-1 over the target's digest and each key's, in list order.
    int GetHash(CByteBuffer& digest) const;

    void SetOutputFormat(const PString& format) { m_clTarget.SetOutFormat(format); }
    PString GetOutputFormat() const { return m_clTarget.GetOutFormat(); }
    void SetCipherFormat(const PString& format) { m_clTarget.SetCipherFormat(format); }
    PString GetCipherFormat() const { return m_clTarget.GetCipherFormat(); }
    void SetTokenName(const PString& name) { m_clTarget.SetTokenName(name); }
    PString GetTokenName() const { return m_clTarget.GetTokenName(); }
    void SetDataElementName(const PString& name) { m_clTarget.SetDataElementName(name); }
    PString GetDataElementName() const { return m_clTarget.GetDataElementName(); }
    void SetDataElementID(int id) { m_clTarget.SetDataElementID(id); }
    int GetDataElementID() const { return m_clTarget.GetDataElementID(); }

    void AddKey(const CKeyMdc& key) { m_keys.push_back(key); }
    std::deque<CKeyMdc> GetKeyList() const { return m_keys; }
    int EmptyKeyList();

private:
    CTargetMdc m_clTarget;
    std::deque<CKeyMdc> m_keys;
};

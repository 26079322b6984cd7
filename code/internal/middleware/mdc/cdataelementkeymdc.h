#pragma once

#include <deque>

#include "cbasemdc.h"
#include "cdataelementmdc.h"
#include "ckeymdc.h"
#include "cmessageposition.h"

// A data element with its keys: a "dataelementkey" element holding the data
// element's "dataelement" tree and a "keylist" of "key" elements.
class CDataElementKeyMdc : public CBaseMdc
{
public:
    CDataElementKeyMdc() = default;
    CDataElementKeyMdc(const CDataElementKeyMdc& other) = default;
    CDataElementKeyMdc& operator=(const CDataElementKeyMdc& other) = default;
    ~CDataElementKeyMdc() override = default;

    using CBaseMdc::Decode;
    using CBaseMdc::Encode;
    // 1 or the first failing result; a key list the translator refuses gives 0.
    virtual int Encode(CMessageTranslator* translator, CMessagePosition& position);
    // `list` views the "dataelementkey" element; the keys read are appended.
    virtual int Decode(CMessageTranslator* translator, CMessageAttributeList& list, CError& error);

    void SetDataelementDescription(const PString& text) { m_clDataElement.SetDescription(text); }
    PString GetDataelementDescription() const { return m_clDataElement.GetDescription(); }
    void SetDataElementName(const PString& name) { m_clDataElement.SetDataElementName(name); }
    PString GetDataElementName() const { return m_clDataElement.GetDataElementName(); }
    void SetDataElementID(int id) { m_clDataElement.SetDataElementID(id); }
    int GetDataElementID() const { return m_clDataElement.GetDataElementID(); }

    int AddKey(CKeyMdc& key);
    std::deque<CKeyMdc> GetKeyList() const { return m_keys; }
    // Empties the data element's name and the keys; the rest of the data element stays.
    int Clear();

private:
    CDataElementMdc m_clDataElement;
    std::deque<CKeyMdc> m_keys;
};

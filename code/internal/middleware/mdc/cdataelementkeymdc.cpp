/*
 * Nests a data element and its keys under one "dataelementkey" element and reads that tree back.
 * Encode passes the position of the new element down, so that both parts are placed under it;
 * Decode walks the levels in turn and reports the one that failed. The data element itself is left
 * to CDataElementMdc and each key to CKeyMdc.
 */
#include "cdataelementkeymdc.h"

#include "cmdcfields.h"
#include "cmessagetranslator.h"
#include "creturncode.h"

int CDataElementKeyMdc::AddKey(CKeyMdc& key)
{
    // Stores a copy; duplicates are not looked for.
    m_keys.push_back(key);
    return RC_SUCCESS;
}

int CDataElementKeyMdc::Clear()
{
    m_clDataElement.SetDataElementName(PString());
    m_keys.clear();
    return RC_SUCCESS;
}

int CDataElementKeyMdc::Encode(CMessageTranslator* translator, CMessagePosition& position)
{
    if (translator == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    CMessagePosition own;
    int result = translator->Encode(CMessageAttributeList(PString("dataelementkey")), position, own);
    if (result != RC_SUCCESS)
    {
        return result;
    }
    result = m_clDataElement.Encode(translator, own);
    // Without keys the work ends here and no key list is written.
    if (result != RC_SUCCESS || m_keys.empty())
    {
        return result;
    }
    // Callers of this form expect 0 for a key list that was not written.
    return CKeyMdc::EncodeKeyList(m_keys, translator, own) == RC_SUCCESS ? RC_SUCCESS : RC_FAILED;
}

int CDataElementKeyMdc::Decode(CMessageTranslator* translator, CMessageAttributeList& list, CError& error)
{
    if (translator == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    CMessageAttributeList own(PString("dataelementkey"));
    int result = translator->Decode(own, list.GetPosition());
    if (result != RC_SUCCESS)
    {
        return CMdcFields::Fail(error, "dataelementkey", result);
    }
    CMessageAttributeList element(PString("dataelement"));
    result = translator->DecodeSubLevel(element, own.GetPosition());
    if (result != RC_SUCCESS)
    {
        return CMdcFields::Fail(error, "dataelement", result);
    }
    result = m_clDataElement.Decode(element, error, translator);
    if (result != RC_SUCCESS)
    {
        return result;
    }
    std::deque<CMessageAttributeList> keys;
    // Each result but success ends the decode, RC_NOT_FOUND included, whereas
    // CDataElementMdc::Decode accepts that one for its own key list.
    result = translator->Decode(keys, list.GetPosition(), PString("keylist"));
    if (result != RC_SUCCESS)
    {
        error.SetMessage(CError::eMessageDecode, PString("Attribute list missing"));
        error.AddParameter(PString("keylist"));
        return result;
    }
    for (CMessageAttributeList& entry : keys)
    {
        CKeyMdc key;
        result = key.Decode(entry, error);
        if (result != RC_SUCCESS)
        {
            return result;
        }
        // Keys decoded before a bad entry stay in the list, as do those of an earlier decode
        // unless Clear was called in between.
        m_keys.push_back(key);
    }
    return RC_SUCCESS;
}

/*
 * Carries a data element name and a protected value, the value being bytes in memory and
 * hexadecimal text in the message. Encode converts with ToHex just before writing and Decode with
 * ToByte just after reading, so the bytes AB 01 travel as "AB01". The name element comes before
 * the value in both directions.
 */
#include "cwqgetkeyidreq.h"

#include "creturncode.h"
#include "cwqfieldreader.h"

CWQGetKeyIdReq::CWQGetKeyIdReq() : CBaseMessage(9054) {}

int CWQGetKeyIdReq::Encode()
{
    CMessageTranslator* translator = GetTranslator();
    if (translator == nullptr)
    {
        return RC_FAILED;
    }
    const int result = translator->Encode(CMessageAttributeList(
        PString("dataelement"), CMessageAttribute(PString("name"), m_sDataElementName)));
    if (result != RC_SUCCESS)
    {
        return result;
    }
    // No bytes give an empty text.
    PString hex;
    m_clData.ToHex(hex);
    return translator->Encode(
        CMessageAttributeList(PString("encryptdata"), CMessageAttribute(PString("data"), hex)));
}

int CWQGetKeyIdReq::Decode(CError& error)
{
    CMessageTranslator* translator = GetTranslator();
    if (translator == nullptr)
    {
        return RC_FAILED;
    }
    CWQFieldReader reader(*translator, error);
    CMessageAttributeList list;
    int result = reader.Element(PString("dataelement"), list);
    if (result != RC_SUCCESS)
    {
        return result;
    }
    result = reader.Text(list, PString("name"), true, m_sDataElementName);
    if (result != RC_SUCCESS)
    {
        return result;
    }
    result = reader.Element(PString("encryptdata"), list);
    if (result != RC_SUCCESS)
    {
        return result;
    }
    PString hex;
    result = reader.Text(list, PString("data"), true, hex);
    // The bytes are replaced only once the text was found; on a failure here the name is already
    // the new one while the earlier bytes remain.
    if (result == RC_SUCCESS)
    {
        m_clData.ToByte(hex);
    }
    return result;
}

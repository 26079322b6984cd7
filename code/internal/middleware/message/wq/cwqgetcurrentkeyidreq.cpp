/*
 * Carries one value, the data element name, as attribute "name" of element "dataelement". Both
 * directions fetch the translator first and give RC_FAILED without one, so it has to be set before
 * either call.
 */
#include "cwqgetcurrentkeyidreq.h"

#include "creturncode.h"
#include "cwqfieldreader.h"

CWQGetCurrentKeyIdReq::CWQGetCurrentKeyIdReq() : CBaseMessage(9052) {}

int CWQGetCurrentKeyIdReq::Encode()
{
    CMessageTranslator* translator = GetTranslator();
    if (translator == nullptr)
    {
        return RC_FAILED;
    }
    return translator->Encode(CMessageAttributeList(PString("dataelement"),
                                                    CMessageAttribute(PString("name"), m_sDataElementName)));
}

int CWQGetCurrentKeyIdReq::Decode(CError& error)
{
    CMessageTranslator* translator = GetTranslator();
    if (translator == nullptr)
    {
        return RC_FAILED;
    }
    CWQFieldReader reader(*translator, error);
    CMessageAttributeList list;
    // Element fills the list that Text then searches, so the two calls keep this order.
    const int result = reader.Element(PString("dataelement"), list);
    if (result != RC_SUCCESS)
    {
        return result;
    }
    return reader.Text(list, PString("name"), true, m_sDataElementName);
}

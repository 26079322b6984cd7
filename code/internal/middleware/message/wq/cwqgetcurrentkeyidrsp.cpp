/*
 * Carries a return code and a key id in two elements, "returnvalue" first and "dataelement"
 * second. Encode and Decode walk them in that order and stop at the first failure, so a failed
 * call may have handled the first element already.
 */
#include "cwqgetcurrentkeyidrsp.h"

#include "creturncode.h"
#include "cwqfieldreader.h"

CWQGetCurrentKeyIdRsp::CWQGetCurrentKeyIdRsp() : CWQGetCurrentKeyIdRsp(9053) {}

// Taking the id as a parameter lets a derived answer reuse this encoding and decoding under
// another number, as CWQGetKeyIdRsp does with 9055.
CWQGetCurrentKeyIdRsp::CWQGetCurrentKeyIdRsp(const unsigned int& messageId)
    : CBaseMessage(messageId), m_i4ReturnCode(0), m_ui4KeyId(0)
{
}

int CWQGetCurrentKeyIdRsp::SetReturnCode(int code)
{
    m_i4ReturnCode = code;
    return RC_SUCCESS;
}

int CWQGetCurrentKeyIdRsp::Encode()
{
    CMessageTranslator* translator = GetTranslator();
    if (translator == nullptr)
    {
        return RC_FAILED;
    }
    const int result = translator->Encode(
        CMessageAttributeList(PString("returnvalue"), CMessageAttribute(PString("retcode"), m_i4ReturnCode)));
    if (result != RC_SUCCESS)
    {
        return result;
    }
    return translator->Encode(
        CMessageAttributeList(PString("dataelement"), CMessageAttribute(PString("id"), m_ui4KeyId)));
}

int CWQGetCurrentKeyIdRsp::Decode(CError& error)
{
    CMessageTranslator* translator = GetTranslator();
    if (translator == nullptr)
    {
        return RC_FAILED;
    }
    CWQFieldReader reader(*translator, error);
    CMessageAttributeList list;
    int result = reader.Element(PString("returnvalue"), list);
    if (result != RC_SUCCESS)
    {
        return result;
    }
    // Optional: an absent return code reads as the empty text, that is 0.
    PString value;
    reader.Text(list, PString("retcode"), false, value);
    m_i4ReturnCode = CWQFieldReader::Number(value);
    // The same list is filled again here, so "retcode" has to be taken out of it before this call.
    result = reader.Element(PString("dataelement"), list);
    if (result != RC_SUCCESS)
    {
        return result;
    }
    const CMessageAttribute* id = list.Lookup(PString("id"));
    if (id == nullptr)
    {
        // The id is known to be absent; Text is called as a required lookup only to fill the error
        // and supply the result.
        return reader.Text(list, PString("id"), true, value);
    }
    m_ui4KeyId = *id;
    return RC_SUCCESS;
}

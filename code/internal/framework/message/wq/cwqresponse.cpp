#include "cwqresponse.h"

#include "creturncode.h"

CWQResponse::CWQResponse(const unsigned int& messageId)
    : CBaseMessage(messageId), m_ui4ReturnCode(0), m_ui4CodeType(0), m_i4NullIndicator(0),
      m_i4NoAccessOperation(0)
{
}

int CWQResponse::Encode()
{
    CMessageTranslator* translator = GetTranslator();
    if (translator == nullptr)
    {
        return RC_FAILED;
    }
    // The three "returnvalue" values go as three elements of that name.
    int result = translator->EncodeAttribute("returnvalue", "logtype", PString(m_ui4CodeType));
    if (result == RC_SUCCESS)
    {
        result = translator->EncodeAttribute("returnvalue", "retcode", PString(m_ui4ReturnCode));
    }
    if (result == RC_SUCCESS)
    {
        result = translator->EncodeAttribute("returnvalue", "errormessage", m_sInfoText);
    }
    if (result == RC_SUCCESS)
    {
        result = translator->EncodeAttribute("encryptdata", "data", m_sData);
    }
    if (result == RC_SUCCESS)
    {
        result = translator->EncodeAttribute("isnull", "nullindicator", PString(m_i4NullIndicator));
    }
    if (result == RC_SUCCESS)
    {
        result = translator->EncodeAttribute("noaccessdataelement", "noaccessoperation",
                                             PString(m_i4NoAccessOperation));
    }
    // A value that did not reach the body is a failed encoding, whatever
    // happens to the later ones.
    return result;
}

int CWQResponse::GetData(CByteBuffer& out) const
{
    return out.ToByte(m_sData);
}

int CWQResponse::SetData(const CByteBuffer& data)
{
    return data.ToHex(m_sData);
}

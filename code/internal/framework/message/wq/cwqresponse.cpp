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
    const CMessageAttributeList lists[] = {
        {PString("returnvalue"), CMessageAttribute(PString("logtype"), m_ui4CodeType)},
        {PString("returnvalue"), CMessageAttribute(PString("retcode"), m_ui4ReturnCode)},
        {PString("returnvalue"), CMessageAttribute(PString("errormessage"), m_sInfoText)},
        {PString("encryptdata"), CMessageAttribute(PString("data"), m_sData)},
        {PString("isnull"), CMessageAttribute(PString("nullindicator"), m_i4NullIndicator)},
        {PString("noaccessdataelement"),
         CMessageAttribute(PString("noaccessoperation"), m_i4NoAccessOperation)},
    };
    for (const CMessageAttributeList& list : lists)
    {
        // A value that did not reach the body is a failed encoding, whatever
        // happens to the later ones.
        const int result = translator->Encode(list);
        if (result != RC_SUCCESS)
        {
            return result;
        }
    }
    return RC_SUCCESS;
}

int CWQResponse::GetData(CByteBuffer& out) const
{
    return out.ToByte(m_sData);
}

int CWQResponse::SetData(const CByteBuffer& data)
{
    return data.ToHex(m_sData);
}

/*
 * Carries the verdict on an access question, with the code type, return code and text taken from
 * the base class and the access type kept here. The two directions use different layouts: Encode
 * writes one attribute per element, while Decode looks for both codes in a single "returnvalue".
 * Both return RC_FAILED without a translator.
 */
#include "cwqcheckaccessrsp.h"

#include "creturncode.h"
#include "cwqfieldreader.h"

CWQCheckAccessRsp::CWQCheckAccessRsp() : CWQResponse(9017), m_ui1AccessType(0) {}

int CWQCheckAccessRsp::SetAccessType(unsigned char type)
{
    m_ui1AccessType = type;
    return RC_SUCCESS;
}

int CWQCheckAccessRsp::Encode()
{
    CMessageTranslator* translator = GetTranslator();
    if (translator == nullptr)
    {
        return RC_FAILED;
    }
    // The three result values go out as separate elements of the same name, in this order. The
    // last two lists are constant "0" texts with no member behind them, and Decode does not read
    // them.
    const CMessageAttributeList lists[] = {
        {PString("returnvalue"), CMessageAttribute(PString("logtype"), GetCodeType())},
        {PString("returnvalue"), CMessageAttribute(PString("retcode"), GetReturnCode())},
        {PString("returnvalue"), CMessageAttribute(PString("errormessage"), GetInfoText())},
        {PString("accesstype"),
         CMessageAttribute(PString("accesstype"), static_cast<unsigned int>(m_ui1AccessType))},
        {PString("isnull"), CMessageAttribute(PString("nullindicator"), PString("0"))},
        {PString("noaccessdataelement"), CMessageAttribute(PString("noaccessoperation"), PString("0"))},
    };
    for (const CMessageAttributeList& list : lists)
    {
        const int result = translator->Encode(list);
        if (result != RC_SUCCESS)
        {
            return result;
        }
    }
    return RC_SUCCESS;
}

int CWQCheckAccessRsp::Decode(CError& error)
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
    // Optional: an absent attribute reads as the empty text, that is 0.
    CMessageAttribute attribute;
    SetCodeType(list.Find(PString("logtype"), attribute) == RC_SUCCESS ? static_cast<unsigned int>(attribute)
                                                                        : 0u);
    SetReturnCode(list.Find(PString("retcode"), attribute) == RC_SUCCESS ? static_cast<unsigned int>(attribute)
                                                                          : 0u);
    // Both codes are already stored by now, so a missing "accesstype" element gives a failure but
    // leaves the new codes in the object.
    result = reader.Element(PString("accesstype"), list);
    if (result != RC_SUCCESS)
    {
        return result;
    }
    PString value;
    result = reader.Text(list, PString("accesstype"), false, value);
    // Stored whatever Text returned: an absent attribute gives an empty value and so 0, and a
    // larger number keeps its low 8 bits, 257 becoming 1.
    m_ui1AccessType = static_cast<unsigned char>(CWQFieldReader::Number(value));
    return result;
}

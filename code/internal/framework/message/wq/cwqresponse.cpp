#include "cwqresponse.h"

#include <cstdint>

#include "cintegrationtranslator.h"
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
    // The names as the integration translator holds them: no translator
    // needs to compare their characters.
    static const char* const returnValue = CIntegrationTranslator::TableName("returnvalue");
    static const char* const logType = CIntegrationTranslator::TableName("logtype");
    static const char* const retCode = CIntegrationTranslator::TableName("retcode");
    static const char* const errorMessage = CIntegrationTranslator::TableName("errormessage");
    static const char* const encryptData = CIntegrationTranslator::TableName("encryptdata");
    static const char* const data = CIntegrationTranslator::TableName("data");
    static const char* const isNull = CIntegrationTranslator::TableName("isnull");
    static const char* const nullIndicator = CIntegrationTranslator::TableName("nullindicator");
    static const char* const noAccess = CIntegrationTranslator::TableName("noaccessdataelement");
    static const char* const noAccessOperation = CIntegrationTranslator::TableName("noaccessoperation");
    // The three "returnvalue" values go as three elements of that name.
    int result = translator->EncodeNumber(returnValue, logType, m_ui4CodeType);
    if (result == RC_SUCCESS)
    {
        result = translator->EncodeNumber(returnValue, retCode, m_ui4ReturnCode);
    }
    if (result == RC_SUCCESS)
    {
        result = translator->EncodeAttribute(returnValue, errorMessage, m_osInfoText ? *m_osInfoText : PString());
    }
    if (result == RC_SUCCESS)
    {
        result = m_bDataBytes ? translator->EncodeBytes(encryptData, data, m_clData.GetData(), m_clData.GetCount())
                              : translator->EncodeAttribute(encryptData, data, m_osData ? *m_osData : PString());
    }
    if (result == RC_SUCCESS)
    {
        result = translator->EncodeNumber(isNull, nullIndicator, m_i4NullIndicator);
    }
    if (result == RC_SUCCESS)
    {
        result = translator->EncodeNumber(noAccess, noAccessOperation, m_i4NoAccessOperation);
    }
    // A value that did not reach the body is a failed encoding, whatever
    // happens to the later ones.
    return result;
}

bool CWQResponse::WritesFields(unsigned int id) const
{
    return CIntegrationTranslator::DirectLayout(id) == CIntegrationTranslator::eDirectLayout::eProtectResponse;
}

int CWQResponse::EncodeFields(CByteBuffer& out)
{
    const PString empty;
    const PString& info = m_osInfoText ? *m_osInfoText : empty;
    // Status, log type, return code, info text, data, null indicator, no-access operation.
    const unsigned long long size = 8ull * 6 + 4 + info.length() + 4 + (m_bDataBytes ? m_clData.GetCount() : 0);
    if (size > out.GetCapacity() && size < 0xFFFFFFFFull)
    {
        out.Grow(static_cast<unsigned int>(size - out.GetCapacity()));
    }
    int result = CIntegrationTranslator::WriteNumberField(out, static_cast<std::uint32_t>(GetStatus()));
    if (result == RC_SUCCESS)
    {
        result = CIntegrationTranslator::WriteNumberField(out, m_ui4CodeType);
    }
    if (result == RC_SUCCESS)
    {
        result = CIntegrationTranslator::WriteNumberField(out, m_ui4ReturnCode);
    }
    if (result == RC_SUCCESS)
    {
        result = CIntegrationTranslator::WriteField(out, reinterpret_cast<const unsigned char*>(info.c_str()),
                                                    info.length());
    }
    if (result == RC_SUCCESS)
    {
        result = m_bDataBytes ? CIntegrationTranslator::WriteField(out, m_clData.GetData(), m_clData.GetCount())
                              : CIntegrationTranslator::WriteHexField(out, m_osData ? *m_osData : empty);
    }
    if (result == RC_SUCCESS)
    {
        result = CIntegrationTranslator::WriteNumberField(out, static_cast<std::uint32_t>(m_i4NullIndicator));
    }
    if (result == RC_SUCCESS)
    {
        result = CIntegrationTranslator::WriteNumberField(out, static_cast<std::uint32_t>(m_i4NoAccessOperation));
    }
    return result;
}

PString CWQResponse::GetHexData() const
{
    if (!m_bDataBytes)
    {
        return m_osData ? *m_osData : PString();
    }
    PString hex;
    m_clData.ToHex(hex);
    return hex;
}

void CWQResponse::SetHexData(const PString& hex)
{
    m_osData = hex;
    m_bDataBytes = false;
}

int CWQResponse::GetData(CByteBuffer& out) const
{
    if (!m_bDataBytes)
    {
        return out.ToByte(m_osData ? *m_osData : PString());
    }
    // The bytes the text of these bytes decodes to.
    out.SetCount(0);
    return out.Add(m_clData);
}

int CWQResponse::SetData(const CByteBuffer& data)
{
    return SetData(CByteBuffer(data));
}

int CWQResponse::SetData(CByteBuffer&& data)
{
    if (data.GetData() == nullptr || data.GetCount() == 0)
    {
        return RC_INVALID_PARAMETER;
    }
    m_clData = static_cast<CByteBuffer&&>(data);
    m_bDataBytes = true;
    return RC_SUCCESS;
}

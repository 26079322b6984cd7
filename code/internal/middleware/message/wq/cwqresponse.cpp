#include "cwqresponse.h"

#include <cstdint>
#include <cstring>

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
        result = m_bDataBytes ? translator->EncodeBytes(encryptData, data, DataBytes(), DataCount())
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

namespace
{
// The fields EncodeFields writes after the status, in its order.
const CIntegrationTranslator::stRow kWrittenRows[] = {
    {"returnvalue", "logtype", eFieldInteger},
    {"returnvalue", "retcode", eFieldInteger},
    {"returnvalue", "errormessage", eFieldText},
    {"encryptdata", "data", eFieldBinary},
    {"isnull", "nullindicator", eFieldInteger},
    {"noaccessdataelement", "noaccessoperation", eFieldInteger},
};

// Whether the table of that id is the layout EncodeFields writes: the
// table decides, and a body of any other layout goes through the lists.
bool TableIsWritten(unsigned int id)
{
    constexpr unsigned int count = sizeof(kWrittenRows) / sizeof(kWrittenRows[0]);
    if (CIntegrationTranslator::FieldCount(id) != count)
    {
        return false;
    }
    for (unsigned int i = 0; i < count; ++i)
    {
        CIntegrationTranslator::stRow row{};
        const CIntegrationTranslator::stRow& written = kWrittenRows[i];
        if (CIntegrationTranslator::Row(id, i, row) != RC_SUCCESS || row.m_i4Kind != written.m_i4Kind ||
            std::strcmp(row.m_pszElement, written.m_pszElement) != 0 ||
            std::strcmp(row.m_pszAttribute, written.m_pszAttribute) != 0)
        {
            return false;
        }
    }
    return true;
}
} // namespace

bool CWQResponse::WritesFields(unsigned int id) const
{
    if (CIntegrationTranslator::DirectLayout(id) != CIntegrationTranslator::eDirectLayout::eProtectResponse)
    {
        return false;
    }
    // A connection answers with one id again and again; tables never change.
    thread_local unsigned int checkedId = 0;
    thread_local bool written = false;
    if (checkedId != id)
    {
        written = TableIsWritten(id);
        checkedId = id;
    }
    return written;
}

namespace
{
unsigned char* PutWord(unsigned char* at, std::uint32_t value)
{
    at[0] = static_cast<unsigned char>(value >> 24);
    at[1] = static_cast<unsigned char>(value >> 16);
    at[2] = static_cast<unsigned char>(value >> 8);
    at[3] = static_cast<unsigned char>(value);
    return at + 4;
}

unsigned char* PutNumber(unsigned char* at, std::uint32_t value)
{
    return PutWord(PutWord(at, 4), value);
}
} // namespace

int CWQResponse::EncodeFields(CByteBuffer& out)
{
    // Status, log type, return code, info text, data, null indicator,
    // no-access operation; data given as text is decoded by the translator.
    const unsigned int infoLength = m_osInfoText ? m_osInfoText->length() : 0;
    const unsigned int dataCount = m_bDataBytes ? DataCount() : 0;
    const unsigned long long head = 8ull * 3 + 4 + infoLength;
    const unsigned long long data = m_bDataBytes ? 4ull + dataCount : 0;
    const unsigned long long size = head + data + 8ull * 2;
    const unsigned int start = out.GetCount();
    if (start + size > 0xFFFFFFFFull)
    {
        return RC_OUT_OF_MEMORY;
    }
    int result = out.SetCount(static_cast<unsigned int>(start + (m_bDataBytes ? size : head)));
    if (result != RC_SUCCESS)
    {
        return result;
    }
    if (m_bDataInArea && dataCount != 0)
    {
        // Placed before the head is written: in the lent body itself the
        // area lies where the info text goes. Usually it is in place already.
        const unsigned int dataAt = start + static_cast<unsigned int>(head) + 4;
        const unsigned char* from = DataBytes();
        unsigned char* to = out.GetData() + dataAt;
        if (from != to)
        {
            std::memmove(to, from, dataCount);
        }
        if (&out == m_pclBody)
        {
            m_ui4AreaAt = dataAt;
        }
    }
    unsigned char* at = out.GetData() + start;
    at = PutNumber(at, static_cast<std::uint32_t>(GetStatus()));
    at = PutNumber(at, m_ui4CodeType);
    at = PutNumber(at, m_ui4ReturnCode);
    at = PutWord(at, infoLength);
    if (infoLength != 0)
    {
        std::memcpy(at, m_osInfoText->c_str(), infoLength);
        at += infoLength;
    }
    if (m_bDataBytes)
    {
        at = PutWord(at, dataCount);
        if (dataCount != 0)
        {
            if (!m_bDataInArea)
            {
                std::memcpy(at, m_clData.GetData(), dataCount);
            }
            at += dataCount;
        }
    }
    else
    {
        static const PString noData;
        result = CIntegrationTranslator::WriteHexField(out, m_osData ? *m_osData : noData);
        if (result != RC_SUCCESS)
        {
            return result;
        }
        const unsigned int tail = out.GetCount();
        result = out.SetCount(tail + 16);
        if (result != RC_SUCCESS)
        {
            return result;
        }
        at = out.GetData() + tail;
    }
    // As their texts would be written: signed numbers of 11 characters as 0.
    at = PutNumber(at, CIntegrationTranslator::IntegerFieldValue(m_i4NullIndicator));
    PutNumber(at, CIntegrationTranslator::IntegerFieldValue(m_i4NoAccessOperation));
    return RC_SUCCESS;
}

const unsigned char* CWQResponse::DataBytes() const
{
    return m_bDataInArea ? m_pclBody->GetData() + m_ui4AreaAt : m_clData.GetData();
}

unsigned int CWQResponse::DataCount() const
{
    if (!m_bDataInArea)
    {
        return m_clData.GetCount();
    }
    // A body that lost its storage holds no data any more.
    const unsigned long long end = static_cast<unsigned long long>(m_ui4AreaAt) + m_ui4AreaLength;
    return m_pclBody->GetCapacity() >= end ? m_ui4AreaLength : 0;
}

unsigned char* CWQResponse::DataArea(unsigned int size)
{
    if (m_pclBody == nullptr)
    {
        return nullptr;
    }
    // The fields after the data must fit as well.
    const unsigned long long need = static_cast<unsigned long long>(m_ui4DataAt) + size + 8ull * 2;
    if (need > 0xFFFFFFFFull)
    {
        return nullptr;
    }
    if (m_pclBody->GetCapacity() < need)
    {
        const unsigned int count = m_pclBody->GetCount();
        if (m_pclBody->SetCount(static_cast<unsigned int>(need)) != RC_SUCCESS)
        {
            return nullptr;
        }
        m_pclBody->SetCount(count);
    }
    return m_pclBody->GetData() + m_ui4DataAt;
}

int CWQResponse::SetDataInArea(unsigned int length)
{
    if (m_pclBody == nullptr || length == 0 ||
        m_pclBody->GetCapacity() < static_cast<unsigned long long>(m_ui4DataAt) + length)
    {
        return RC_INVALID_PARAMETER;
    }
    m_bDataInArea = true;
    m_ui4AreaAt = m_ui4DataAt;
    m_ui4AreaLength = length;
    m_bDataBytes = true;
    return RC_SUCCESS;
}

PString CWQResponse::GetHexData() const
{
    if (!m_bDataBytes)
    {
        return m_osData ? *m_osData : PString();
    }
    PString hex;
    if (m_bDataInArea)
    {
        CByteBuffer(DataBytes(), DataCount()).ToHex(hex);
    }
    else
    {
        m_clData.ToHex(hex);
    }
    return hex;
}

void CWQResponse::SetHexData(const PString& hex)
{
    m_osData = hex;
    m_bDataBytes = false;
    m_bDataInArea = false;
}

int CWQResponse::GetData(CByteBuffer& out) const
{
    if (!m_bDataBytes)
    {
        return out.ToByte(m_osData ? *m_osData : PString());
    }
    // The bytes the text of these bytes decodes to.
    out.SetCount(0);
    return out.Add(DataBytes(), DataCount());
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
    m_bDataInArea = false;
    return RC_SUCCESS;
}

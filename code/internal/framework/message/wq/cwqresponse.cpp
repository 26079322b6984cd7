/*
 * Holds a response and writes it in one of two ways: Encode hands it to the translator element by
 * element, while EncodeFields lays it out directly in a buffer and includes the status, which
 * Encode leaves out. The data is kept either as hex text or as bytes, and m_bDataBytes tells which
 * form counts. SetHexData and SetData switch it; GetHexData and GetData convert when the other
 * form is asked for.
 */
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

namespace
{
// Most significant byte first, so 258 becomes 00 00 01 02. Returns the place after the word; the
// caller has made the room.
unsigned char* PutWord(unsigned char* at, std::uint32_t value)
{
    at[0] = static_cast<unsigned char>(value >> 24);
    at[1] = static_cast<unsigned char>(value >> 16);
    at[2] = static_cast<unsigned char>(value >> 8);
    at[3] = static_cast<unsigned char>(value);
    return at + 4;
}

// A number is a field with its length in front: 5 becomes 00 00 00 04 00 00 00 05, eight bytes.
unsigned char* PutNumber(unsigned char* at, std::uint32_t value)
{
    return PutWord(PutWord(at, 4), value);
}
} // namespace

// Appends behind whatever out already holds. Byte data lets the whole size be reserved at once;
// text data is sized only by its decoding, so the head, the data and the last two numbers are then
// added in turn. A failure on that route leaves the part already appended.
int CWQResponse::EncodeFields(CByteBuffer& out)
{
    // Status, log type, return code, info text, data, null indicator,
    // no-access operation; data given as text is decoded by the translator.
    const unsigned int infoLength = m_osInfoText ? m_osInfoText->length() : 0;
    // With an info text of 5 characters the head is 24 + 4 + 5 = 33; ten data bytes add 14 and the
    // two closing numbers 16, making 63. The 64-bit type keeps the sums from wrapping.
    const unsigned long long head = 8ull * 3 + 4 + infoLength;
    const unsigned long long data = m_bDataBytes ? 4ull + m_clData.GetCount() : 0;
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
        at = PutWord(at, m_clData.GetCount());
        if (m_clData.GetCount() != 0)
        {
            std::memcpy(at, m_clData.GetData(), m_clData.GetCount());
            at += m_clData.GetCount();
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
        // Growing the buffer can move its bytes, so the earlier pointer is not reused; this one
        // starts at the 16 bytes for the last two numbers.
        at = out.GetData() + tail;
    }
    at = PutNumber(at, static_cast<std::uint32_t>(m_i4NullIndicator));
    PutNumber(at, static_cast<std::uint32_t>(m_i4NoAccessOperation));
    return RC_SUCCESS;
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

// The text is not checked here; older bytes stay in m_clData but are ignored from now on.
void CWQResponse::SetHexData(const PString& hex)
{
    m_osData = hex;
    m_bDataBytes = false;
}

// Text is decoded anew on each call, absent text counting as empty, and the decoder's result is
// passed on. Bytes replace what out held, since it is emptied first.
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

// Works on a copy, so the caller's buffer stays intact while the other overload takes the copy's
// contents.
int CWQResponse::SetData(const CByteBuffer& data)
{
    return SetData(CByteBuffer(data));
}

// Empty data is refused and leaves the previous data in force, so an empty value can only be set
// as text.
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

/*
 * Carries the publication time and the data element records between the object's fields and a
 * message body, through whatever translator the base class supplies. Encode writes the "datetime"
 * element first and hangs the record sequence under the position it gets back; Decode walks the
 * same path in reverse, finding "datetime", then its time, then the list beneath it. Both stop at
 * the first failure. The element and attribute names are shared constants, so the two directions
 * must change together.
 */
#include "cloadcodebookreq.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "creturncode.h"
#include "pchar.h"

namespace
{
const char* const kDateTime = "datetime";
const char* const kTime = "time";
const char* const kDataElement = "dataelement";
const char* const kDataElementList = "dataelementlist";
const char* const kName = "name";
const char* const kTokenName = "tokenname";

// The text of a name field, which need not hold a terminator.
PString FieldText(const char (&field)[P_DATAELEMENT_NAME_SIZE])
{
    // strnlen stops at the first zero byte or at the end of the field, so a completely filled
    // field gives all its characters; the std::string then supplies the terminator that c_str()
    // needs.
    return PString(std::string(field, strnlen(field, sizeof(field))).c_str());
}

// Hands the given result straight back, so a caller can fill the error and leave in one return
// statement.
int Missing(CError& error, CError::eError errorClass, const char* name, int result)
{
    error.SetMessage(errorClass);
    error.AddParameter(PString(name));
    return result;
}
} // namespace

CLoadCodebookReq::CLoadCodebookReq(const unsigned int& messageId)
    : CBaseMessage(messageId), m_i8LastUpdatedTime(0)
{
}

int CLoadCodebookReq::Encode()
{
    CMessageTranslator* translator = GetTranslator();
    if (translator == nullptr)
    {
        return RC_FAILED;
    }
    // Going through the unsigned type keeps just the low 32 bits: where long has 64 bits,
    // 3000000000 is written as "-1294967296".
    const int time = static_cast<int>(static_cast<std::uint32_t>(m_i8LastUpdatedTime));
    CMessagePosition dateTime;
    int result = translator->Encode(
        CMessageAttributeList(PString(kDateTime), CMessageAttribute(PString(kTime), time)), dateTime);
    // Without the element the records would go nowhere and still report 1.
    if (result != RC_SUCCESS)
    {
        return result;
    }
    std::deque<CMessageAttributeList> lists;
    for (const stP_DATAELEMENT_KEY& record : m_publishedDataElements)
    {
        CMessageAttributeList list{PString(kDataElement)};
        list.Add(CMessageAttribute(PString(kName), FieldText(record.m_szName)));
        list.Add(CMessageAttribute(PString(kTokenName), FieldText(record.m_szTokenName)));
        lists.push_back(std::move(list));
    }
    // The overload that takes a parent also reports where the wrapping element went; nothing is
    // added below it here.
    CMessagePosition added;
    return translator->Encode(lists, dateTime, added);
}

int CLoadCodebookReq::Decode(CError& error)
{
    CMessageTranslator* translator = GetTranslator();
    if (translator == nullptr)
    {
        return RC_FAILED;
    }
    CMessageAttributeList dateTime{PString(kDateTime)};
    int result = translator->Decode(dateTime);
    if (result != RC_SUCCESS)
    {
        return Missing(error, CError::eAttribute, kDateTime, result);
    }
    const CMessageAttribute* time = dateTime.Lookup(PString(kTime));
    if (time == nullptr)
    {
        return Missing(error, CError::eAttribute, kTime, RC_NOT_FOUND);
    }
    // Stored before the list is read, so a later failure leaves the new time in place beside the
    // old records.
    m_i8LastUpdatedTime = static_cast<int>(*time);

    std::deque<CMessageAttributeList> lists;
    result = translator->Decode(lists, dateTime.GetPosition(), PString(kDataElementList));
    if (result != RC_SUCCESS)
    {
        error.SetMessage(CError::eMessageDecode, PString("Attribute list missing"));
        error.AddParameter(PString(kDataElementList));
        return result;
    }
    for (const CMessageAttributeList& list : lists)
    {
        stP_DATAELEMENT_KEY record;
        // Clears the whole record, so that no stale stack bytes are stored with the names.
        std::memset(&record, 0, sizeof(record));
        const CMessageAttribute* name = list.Lookup(PString(kName));
        if (name == nullptr)
        {
            return Missing(error, CError::eAttribute, kName, RC_NOT_FOUND);
        }
        // A value that does not fit leaves the field empty rather than cut.
        P_strncpy(record.m_szName, sizeof(record.m_szName), name->GetValue().c_str(),
                  name->GetValue().length());
        const CMessageAttribute* tokenName = list.Lookup(PString(kTokenName));
        if (tokenName == nullptr)
        {
            return Missing(error, CError::eAttribute, kTokenName, RC_NOT_FOUND);
        }
        P_strncpy(record.m_szTokenName, sizeof(record.m_szTokenName), tokenName->GetValue().c_str(),
                  tokenName->GetValue().length());
        // Reached only with both attributes present: if the third of four records lacks
        // "tokenname", the first two have been appended and the fourth is never looked at.
        m_publishedDataElements.push_back(record);
    }
    return RC_SUCCESS;
}

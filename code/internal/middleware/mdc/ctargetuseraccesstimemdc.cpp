/*
 * Keeps a user's access hours and dates for one data element and moves them to and from a message.
 * The hours exist in two independent forms, seven day texts and a single window, each with its own
 * setters. The version number picks the form that Encode writes, so SetVersion has to come before
 * Encode when the window is wanted. Decode and the hour getters work on the day texts. The setters
 * store text as given; names are validated in Decode.
 */
#include "ctargetuseraccesstimemdc.h"

#include "cindatavalidation.h"
#include "cmdcdigest.h"
#include "cmdcfields.h"
#include "cmessagetranslator.h"
#include "creturncode.h"

namespace
{
// Compared for equality, not as a minimum: 46 writes the window, while 45, 47 and the initial 0
// write the seven days.
const unsigned int kSingleWindowVersion = 46;

int WriteChild(CMessageTranslator* translator, const CMessageAttributeList& list, CMessagePosition& parent)
{
    // The translator needs somewhere to report the new element's position. It is dropped because
    // these children get no children of their own.
    CMessagePosition added;
    return translator->Encode(list, parent, added);
}

// Reads the named child of parent into child: 1, else error 600 with the element.
int ReadChild(CMessageTranslator* translator, const CMessagePosition& parent, const char* element,
              CMessageAttributeList& child, CError& error)
{
    // Assigning a new list replaces the old contents, so Decode can reuse one `child` for several
    // elements without carrying attributes over from the previous one.
    child = CMessageAttributeList(PString(element));
    const int result = translator->DecodeSubLevel(child, parent);
    return result == RC_SUCCESS ? result : CMdcFields::Fail(error, element, result);
}
} // namespace

int CTargetUserAccessTimeMdc::SetDataElementName(const PString& name)
{
    m_sDataElementName = name;
    return RC_SUCCESS;
}

int CTargetUserAccessTimeMdc::SetUserName(const PString& name)
{
    m_sUserName = name;
    return RC_SUCCESS;
}

int CTargetUserAccessTimeMdc::SetStartDate(const PString& date)
{
    m_sStartDate = date;
    return RC_SUCCESS;
}

// The date is kept as text, and its form is checked neither here nor in Decode.
int CTargetUserAccessTimeMdc::SetExpireDate(const PString& date)
{
    m_sExpireDate = date;
    return RC_SUCCESS;
}

// The days have one setter each, so the switch turns the number into a call. DayText is its
// counterpart for reading, and both must map a number to the same day.
void CTargetUserAccessTimeMdc::SetAccessTime(int day, const PString& text)
{
    switch (day)
    {
    case 0:
        m_clDays.SetDay0AccessTime(text);
        break;
    case 1:
        m_clDays.SetDay1AccessTime(text);
        break;
    case 2:
        m_clDays.SetDay2AccessTime(text);
        break;
    case 3:
        m_clDays.SetDay3AccessTime(text);
        break;
    case 4:
        m_clDays.SetDay4AccessTime(text);
        break;
    case 5:
        m_clDays.SetDay5AccessTime(text);
        break;
    case 6:
        m_clDays.SetDay6AccessTime(text);
        break;
    default:
        break;
    }
}

// Yields an empty text for a day outside 0 to 6.
PString CTargetUserAccessTimeMdc::DayText(int day) const
{
    switch (day)
    {
    case 0:
        return m_clDays.GetDay0AccessTime();
    case 1:
        return m_clDays.GetDay1AccessTime();
    case 2:
        return m_clDays.GetDay2AccessTime();
    case 3:
        return m_clDays.GetDay3AccessTime();
    case 4:
        return m_clDays.GetDay4AccessTime();
    case 5:
        return m_clDays.GetDay5AccessTime();
    case 6:
        return m_clDays.GetDay6AccessTime();
    default:
        return PString();
    }
}

void CTargetUserAccessTimeMdc::ParseAccessTime(int& from, int& to, const PString& text)
{
    // Taking the last dash, and only from index 1 on, keeps a leading minus with its number.
    // "8-17" has its dash at 1, so the second part starts at 2 and gives to = 17, and the first
    // part gives from = 8. "-5" has its dash at 0, so both outputs come from the whole text.
    const int separator = text.find_last_of('-');
    if (separator >= 1)
    {
        text.substr(static_cast<unsigned int>(separator) + 1, -1).ToInt(to);
        text.substr(0, separator).ToInt(from);
        return;
    }
    text.ToInt(from);
    text.ToInt(to);
}

int CTargetUserAccessTimeMdc::GetAccessTimeFromH(int day) const
{
    // Both start at 0 because ParseAccessTime may leave an output as it was, and because a day out
    // of range skips the parse.
    int from = 0;
    int to = 0;
    if (day >= 0 && day < 7)
    {
        ParseAccessTime(from, to, DayText(day));
    }
    return from;
}

// Parses the same text as GetAccessTimeFromH and returns the other half. For "8-17" that is 17;
// for "8" both methods return 8.
int CTargetUserAccessTimeMdc::GetAccessTimeTomH(int day) const
{
    int from = 0;
    int to = 0;
    if (day >= 0 && day < 7)
    {
        ParseAccessTime(from, to, DayText(day));
    }
    return to;
}

int CTargetUserAccessTimeMdc::Encode(CMessageTranslator* translator, CMessagePosition& position)
{
    if (translator == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    // Receives the position of the new parent element, under which the four children are then
    // added.
    CMessagePosition own;
    int result = translator->Encode(CMessageAttributeList(PString("targetuseraccesstime")), position, own);
    if (result != RC_SUCCESS)
    {
        return result;
    }
    CMessageAttributeList element(PString("dataelement"));
    // An empty name drops only the attribute. The element itself is still written, because Decode
    // fails when it cannot read this child.
    if (m_sDataElementName.length() != 0)
    {
        element.Add(CMessageAttribute(PString("name"), m_sDataElementName));
    }
    CMessageAttributeList member(PString("member"));
    if (m_sUserName.length() != 0)
    {
        member.Add(CMessageAttribute(PString("username"), m_sUserName));
    }
    CMessageAttributeList times(PString("accesstime"));
    if (m_ui4Version == kSingleWindowVersion)
    {
        // Encode runs on a copy, so the window held by this object stays as the setters left it.
        CAccessTimeMdc46 window = m_clWindow;
        window.Encode(times);
    }
    else
    {
        CAccessTimeMdc days = m_clDays;
        days.Encode(times);
    }
    CMessageAttributeList dates(PString("datetime"));
    // Unlike the names, the dates are written even when empty.
    dates.Add(CMessageAttribute(PString("expiredate"), m_sExpireDate));
    dates.Add(CMessageAttribute(PString("startdate"), m_sStartDate));
    // The order in the braces is the order in the message. A failure ends the loop, and the parent
    // and any children already written are not taken back here.
    for (const CMessageAttributeList* list : {&element, &member, &times, &dates})
    {
        result = WriteChild(translator, *list, own);
        if (result != RC_SUCCESS)
        {
            return result;
        }
    }
    return RC_SUCCESS;
}

int CTargetUserAccessTimeMdc::Decode(CMessageTranslator* translator, CMessageAttributeList& list,
                                     CError& error)
{
    if (translator == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    CMessageAttributeList own(PString("targetuseraccesstime"));
    int result = translator->Decode(own, list.GetPosition());
    if (result != RC_SUCCESS)
    {
        return CMdcFields::Fail(error, "targetuseraccesstime", result);
    }
    const CInDataValidation validation;
    CMessageAttributeList child;
    result = ReadChild(translator, own.GetPosition(), "dataelement", child, error);
    if (result != RC_SUCCESS)
    {
        return result;
    }
    // The name goes into the member before it is checked, so a name that fails validation stays in
    // the object. The user name below behaves the same way.
    CMdcFields::Optional(child, "name", m_sDataElementName);
    result = validation.ValidateDataElementName(m_sDataElementName);
    if (result != RC_SUCCESS)
    {
        return CMdcFields::Fail(error, "name", result);
    }
    result = ReadChild(translator, own.GetPosition(), "member", child, error);
    if (result != RC_SUCCESS)
    {
        return result;
    }
    CMdcFields::Optional(child, "username", m_sUserName);
    result = validation.ValidateUserName(m_sUserName);
    if (result != RC_SUCCESS)
    {
        return CMdcFields::Fail(error, "username", result);
    }
    result = ReadChild(translator, own.GetPosition(), "accesstime", child, error);
    if (result != RC_SUCCESS)
    {
        return result;
    }
    // The days receive `error` themselves, so their result is passed on without a further call to
    // Fail.
    result = m_clDays.Decode(child, error);
    if (result != RC_SUCCESS)
    {
        return result;
    }
    CMessageAttributeList dates(PString("datetime"));
    result = translator->DecodeSubLevel(dates, own.GetPosition());
    // This is the one child that may be missing: RC_NOT_FOUND goes on to the date lookups, and
    // other failures end the decode.
    if (result != RC_SUCCESS && result != RC_NOT_FOUND)
    {
        return CMdcFields::Fail(error, "datetime", result);
    }
    CMdcFields::Optional(dates, "expiredate", m_sExpireDate);
    CMdcFields::Optional(dates, "startdate", m_sStartDate);
    return RC_SUCCESS;
}

int CTargetUserAccessTimeMdc::GetHash(CByteBuffer& digest) const
{
    // The days are digested into a buffer of their own first, so a failure there returns before
    // `digest` is touched.
    CByteBuffer days;
    const int result = m_clDays.GetHash(days);
    if (result != RC_SUCCESS)
    {
        return result;
    }
    // Only the names, the day digest and the dates go in. The version and the two hash numbers do
    // not affect the result.
    CMdcDigest hash;
    hash.Add(m_sDataElementName);
    hash.Add(m_sUserName);
    hash.Add(days);
    hash.Add(m_sExpireDate);
    hash.Add(m_sStartDate);
    return hash.Final(digest);
}

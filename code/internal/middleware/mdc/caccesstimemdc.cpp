/*
 * Moves seven day texts and a data element id between an attribute list and the object, and hashes
 * them. The day number is the index into both the key table and the text array, so the two must
 * keep the same order and length.
 */
#include "caccesstimemdc.h"

#include "cmdcdigest.h"
#include "cmdcfields.h"
#include "creturncode.h"

namespace
{
const char* const kDayKeys[7] = {"day0accesstime", "day1accesstime", "day2accesstime", "day3accesstime",
                                 "day4accesstime", "day5accesstime", "day6accesstime"};
} // namespace

CAccessTimeMdc::CAccessTimeMdc() : m_i4DataElementId(0)
{
    // A day that was not set is encoded as one space, whereas a day absent on decode becomes
    // empty.
    m_days.fill(PString(" "));
}

int CAccessTimeMdc::Encode(CMessageAttributeList& list)
{
    for (size_t day = 0; day < m_days.size(); ++day)
    {
        list.Add(CMessageAttribute(PString(kDayKeys[day]), m_days[day]));
    }
    if (m_i4DataElementId > 0)
    {
        list.Add(CMessageAttribute(PString("dataelementid"), m_i4DataElementId));
    }
    return RC_SUCCESS;
}

int CAccessTimeMdc::Decode(CMessageAttributeList& list, CError& error)
{
    for (size_t day = 0; day < m_days.size(); ++day)
    {
        CMdcFields::Optional(list, kDayKeys[day], m_days[day]);
    }
    return CMdcFields::NonNegative(list, "dataelementid", m_i4DataElementId, error);
}

int CAccessTimeMdc::GetHash(CByteBuffer& digest) const
{
    CMdcDigest hash;
    for (const PString& day : m_days)
    {
        hash.Add(day);
    }
    // Hashed at 0 too, although Encode leaves out an id of 0.
    hash.Add(m_i4DataElementId);
    return hash.Final(digest);
}

/*
 * Carries nine date and time integers to and from an attribute list and out to an XML writer. One
 * key table drives all three paths, and position alone ties a key to its field.
 */
#include "cdatetimemdc.h"

#include "cmdcfields.h"
#include "creturncode.h"
#include "cxmltextwriter.h"

namespace
{
// The order must match both Fields and the value array in Print: index 7 is "timezone" here and
// m_i4TimeZone there.
const std::array<const char*, 9> kKeys = {"year",   "month",    "day",      "hour",   "minute",
                                          "second", "millisec", "timezone", "dstflag"};
} // namespace

CDateTimeMdc::CDateTimeMdc()
{
    Reset(-1);
}

std::array<int*, 9> CDateTimeMdc::Fields()
{
    return {&m_i4Year,   &m_i4Month,    &m_i4Day,      &m_i4Hour,   &m_i4Minute,
            &m_i4Second, &m_i4MilliSec, &m_i4TimeZone, &m_i4DstFlag};
}

void CDateTimeMdc::Reset(int value)
{
    for (int* field : Fields())
    {
        *field = value;
    }
}

int CDateTimeMdc::Encode(CMessageAttributeList& list)
{
    const std::array<int*, 9> fields = Fields();
    for (size_t i = 0; i < fields.size(); ++i)
    {
        list.Add(CMessageAttribute(PString(kKeys[i]), *fields[i]));
    }
    return RC_SUCCESS;
}

void CDateTimeMdc::Print(CXmlTextWriter& writer) const
{
    // Fields hands out writable pointers and so cannot be called from this const method; the
    // values are copied in the same order instead.
    const std::array<int, 9> values = {m_i4Year,   m_i4Month,    m_i4Day,      m_i4Hour,   m_i4Minute,
                                       m_i4Second, m_i4MilliSec, m_i4TimeZone, m_i4DstFlag};
    for (size_t i = 0; i < values.size(); ++i)
    {
        writer.Attribute(kKeys[i], static_cast<long long>(values[i]));
    }
}

int CDateTimeMdc::Decode(CMessageAttributeList& list, CError& /*error*/)
{
    const std::array<int*, 9> fields = Fields();
    int result = RC_SUCCESS;
    for (size_t i = 0; i < fields.size(); ++i)
    {
        result = CMdcFields::Optional(list, kKeys[i], *fields[i], CMdcFields::ePlain);
    }
    return result;
}

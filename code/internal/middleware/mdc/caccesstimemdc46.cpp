/*
 * Writes one access window as five integer attributes, reads it back with a range check on each
 * value, and hashes it. Decoding is driven by a table that ties each key to its field and its
 * check; Encode and GetHash list the fields by hand, so a new attribute must be added in all
 * three.
 */
#include "caccesstimemdc46.h"

#include "cindatavalidation.h"
#include "cmdcdigest.h"
#include "cmdcfields.h"
#include "creturncode.h"

int CAccessTimeMdc46::Encode(CMessageAttributeList& list)
{
    list.Add(CMessageAttribute(PString("day"), m_i4Day));
    list.Add(CMessageAttribute(PString("starthour"), m_i4FromHour));
    list.Add(CMessageAttribute(PString("startminute"), m_i4FromMinute));
    list.Add(CMessageAttribute(PString("endhour"), m_i4ToHour));
    list.Add(CMessageAttribute(PString("endminute"), m_i4ToMinute));
    return RC_SUCCESS;
}

int CAccessTimeMdc46::Decode(CMessageAttributeList& list, CError& error)
{
    using Check = int (CInDataValidation::*)(int) const;
    // The order decides which key is reported when several are bad, as the loop stops at the first
    // failure.
    const struct
    {
        const char* key;
        int* field;
        Check check;
    } keys[] = {{"day", &m_i4Day, &CInDataValidation::ValidateDayNumber},
                {"starthour", &m_i4FromHour, &CInDataValidation::ValidateHour},
                {"startminute", &m_i4FromMinute, &CInDataValidation::ValidateMinute},
                {"endhour", &m_i4ToHour, &CInDataValidation::ValidateHour},
                {"endminute", &m_i4ToMinute, &CInDataValidation::ValidateMinute}};
    const CInDataValidation validation;
    for (const auto& key : keys)
    {
        int result = CMdcFields::Required(list, key.key, *key.field, error, CMdcFields::ePlain);
        if (result != RC_SUCCESS)
        {
            return result;
        }
        // The value is already in the field when it is checked, so a rejected one stays there and
        // the later fields are not read. Values are not compared with each other: 22:00 to 6:00
        // passes.
        result = (validation.*key.check)(*key.field);
        if (result != RC_SUCCESS)
        {
            return CMdcFields::Fail(error, key.key, result);
        }
    }
    return RC_SUCCESS;
}

int CAccessTimeMdc46::GetHash(CByteBuffer& digest) const
{
    CMdcDigest hash;
    hash.Add(m_i4Day);
    hash.Add(m_i4FromHour);
    hash.Add(m_i4FromMinute);
    hash.Add(m_i4ToHour);
    hash.Add(m_i4ToMinute);
    return hash.Final(digest);
}

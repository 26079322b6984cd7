/*
 * Writes a mask to message attributes, reads it back with checks, and digests it. Decode stores
 * each value before judging it, so a failed read leaves the object partly updated. The digest
 * covers the attributes and also the mask hash, which neither Encode nor Decode touches.
 */
#include "cmaskmdc.h"

#include "cindatavalidation.h"
#include "cmdcdigest.h"
#include "cmdcfields.h"
#include "creturncode.h"

// A blank name lets a default mask pass the name check when it is read back.
CMaskMdc::CMaskMdc()
    : m_i4MaskId(0), m_i4DataElementId(0), m_i4FromRight(0), m_i4FromLeft(0), m_i4Masked(0), m_ui4MaskHash(0),
      m_sName(" ")
{
}

int CMaskMdc::Encode(CMessageAttributeList& list)
{
    list.Add(CMessageAttribute(PString("id"), m_i4MaskId));
    list.Add(CMessageAttribute(PString("dataelementid"), m_i4DataElementId));
    list.Add(CMessageAttribute(PString("fromleft"), m_i4FromLeft));
    list.Add(CMessageAttribute(PString("fromright"), m_i4FromRight));
    list.Add(CMessageAttribute(PString("masked"), m_i4Masked));
    // Unlike the description and name below, the character is written even when empty.
    list.Add(CMessageAttribute(PString("character"), m_sMaskingChar));
    if (m_sDescription.length() != 0)
    {
        list.Add(CMessageAttribute(PString("description"), m_sDescription));
    }
    if (m_sName.length() != 0)
    {
        list.Add(CMessageAttribute(PString("name"), m_sName));
    }
    return RC_SUCCESS;
}

int CMaskMdc::Decode(CMessageAttributeList& list, CError& error)
{
    // Pairs each key with the member it fills, so one loop reads and checks them in this order. If
    // "fromleft" fails, both ids are already replaced while "fromright" and "masked" keep their
    // old values.
    const struct
    {
        const char* key;
        int* field;
    } numbers[] = {{"id", &m_i4MaskId},
                   {"dataelementid", &m_i4DataElementId},
                   {"fromleft", &m_i4FromLeft},
                   {"fromright", &m_i4FromRight},
                   {"masked", &m_i4Masked}};
    for (const auto& number : numbers)
    {
        const int result = CMdcFields::NonNegative(list, number.key, *number.field, error);
        if (result != RC_SUCCESS)
        {
            return result;
        }
    }
    CMdcFields::Optional(list, "character", m_sMaskingChar);
    CMdcFields::Optional(list, "name", m_sName);
    // The check runs on the stored name, and a refusal returns before the description is read.
    const int result = CInDataValidation().ValidateMaskName(m_sName);
    if (result != RC_SUCCESS)
    {
        return CMdcFields::Fail(error, "name", result);
    }
    CMdcFields::Optional(list, "description", m_sDescription);
    return RC_SUCCESS;
}

int CMaskMdc::GetHash(CByteBuffer& digest) const
{
    CMdcDigest hash;
    hash.Add(m_i4MaskId);
    hash.Add(m_i4DataElementId);
    // Right comes before left here, the reverse of Encode; changing the order changes the digest.
    hash.Add(m_i4FromRight);
    hash.Add(m_i4FromLeft);
    hash.Add(m_i4Masked);
    // Empty texts are skipped because feeding one would fail the whole digest.
    hash.AddIfNotEmpty(m_sMaskingChar);
    hash.AddIfNotEmpty(m_sDescription);
    hash.AddIfNotEmpty(m_sName);
    hash.Add(m_ui4MaskHash);
    return hash.Final(digest);
}

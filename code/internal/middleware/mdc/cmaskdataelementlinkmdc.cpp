/*
 * Moves a pair of ids between the object and message attributes, and digests them. Decode reads
 * the keys that Encode writes.
 */
#include "cmaskdataelementlinkmdc.h"

#include "cmdcdigest.h"
#include "cmdcfields.h"
#include "creturncode.h"

int CMaskDataElementLinkMdc::Encode(CMessageAttributeList& list)
{
    list.Add(CMessageAttribute(PString("maskid"), m_i4MaskId));
    list.Add(CMessageAttribute(PString("dataelementid"), m_i4DataElementId));
    return RC_SUCCESS;
}

int CMaskDataElementLinkMdc::Decode(CMessageAttributeList& list, CError& error)
{
    // A refused mask id ends the read here, so the data element id keeps its earlier value.
    const int result = CMdcFields::NonNegative(list, "maskid", m_i4MaskId, error);
    if (result != RC_SUCCESS)
    {
        return result;
    }
    return CMdcFields::NonNegative(list, "dataelementid", m_i4DataElementId, error);
}

int CMaskDataElementLinkMdc::GetHash(CByteBuffer& digest) const
{
    CMdcDigest hash;
    // The order counts: ids 1 and 2 digest differently from 2 and 1.
    hash.Add(m_i4MaskId);
    hash.Add(m_i4DataElementId);
    return hash.Final(digest);
}

/*
 * Writes and reads a target together with its keys, and digests both. The "targetkey" element
 * comes first in either direction, because its position is the parent under which the target and
 * the key list are written and looked up. Decode adds keys to those already held, so a reused
 * object needs EmptyKeyList first.
 */
#include "ctargetkeymdc.h"

#include "cmdcdigest.h"
#include "cmdcfields.h"
#include "cmessagehelper.h"
#include "creturncode.h"

int CTargetKeyMdc::EmptyKeyList()
{
    m_keys.clear();
    return RC_SUCCESS;
}

int CTargetKeyMdc::Encode(CMessageTranslator* translator, CMessagePosition& position)
{
    if (translator == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    CMessagePosition own;
    int result = translator->Encode(CMessageAttributeList(PString("targetkey")), position, own);
    if (result != RC_SUCCESS)
    {
        return result;
    }
    CMessageAttributeList target(PString("dataelement"));
    m_clTarget.Encode(target);
    CMessagePosition targetAt;
    result = translator->Encode(target, own, targetAt);
    // One exit for two cases: a failed target answers its own result, a target without keys
    // answers success.
    if (result != RC_SUCCESS || m_keys.empty())
    {
        return result;
    }
    return CKeyMdc::EncodeKeyList(m_keys, translator, own);
}

int CTargetKeyMdc::Decode(CMessageTranslator* translator, CMessageAttributeList& list, CError& error)
{
    if (translator == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    CMessageAttributeList own(PString("targetkey"));
    int result = translator->Decode(own, list.GetPosition());
    if (result != RC_SUCCESS)
    {
        return CMdcFields::Fail(error, "targetkey", result);
    }
    CMessageAttributeList target(PString("dataelement"));
    result = translator->DecodeSubLevel(target, own.GetPosition());
    if (result != RC_SUCCESS)
    {
        return CMdcFields::Fail(error, "dataelement", result);
    }
    result = m_clTarget.Decode(target, error);
    if (result != RC_SUCCESS)
    {
        return result;
    }
    // The blank key is copied for each entry. Keys read before a failing one stay: if the third of
    // five fails, two have been added, and the new target is kept as well.
    CKeyMdc working;
    return CMessageHelper().DecodeList(PString("keylist"), own.GetPosition(), translator, working, &m_keys,
                                       error);
}

int CTargetKeyMdc::GetHash(CByteBuffer& digest) const
{
    CMdcDigest hash;
    CByteBuffer part;
    int result = m_clTarget.GetHash(part);
    if (result != RC_SUCCESS)
    {
        return result;
    }
    // Without keys the answer is a digest of the target's digest, not that digest itself.
    hash.Add(part);
    for (const CKeyMdc& key : m_keys)
    {
        result = key.GetHash(part);
        if (result != RC_SUCCESS)
        {
            return result;
        }
        hash.Add(part);
    }
    return hash.Final(digest);
}

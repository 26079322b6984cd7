/*
 * Writes, reads and digests a record made of five member objects, each of which fills one child
 * element of "targetuseraccess". Encode and Decode go through the members by way of a table that
 * pairs element names with objects, and the two tables must stay alike. GetHash digests the
 * members' own digests instead of their single fields.
 */
#include "ctargetuseraccessmaskmdc.h"

#include "cmdcdigest.h"
#include "cmdcfields.h"
#include "cmessagetranslator.h"
#include "creturncode.h"

int CTargetUserAccessMaskMdc::SetDataElementName(const PString& name)
{
    m_clTarget.SetDataElementName(name);
    return RC_SUCCESS;
}

int CTargetUserAccessMaskMdc::Encode(CMessageTranslator* translator, CMessagePosition& position)
{
    if (translator == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    CMessagePosition own;
    int result = translator->Encode(CMessageAttributeList(PString("targetuseraccess")), position, own);
    // The order of the rows is the order in which the children are written. The CBaseMdc pointers
    // let one loop call each member's own Encode.
    const struct
    {
        const char* element;
        CBaseMdc* member;
    } members[] = {{"dataelement", &m_clTarget},
                   {"member", &m_clUser},
                   {"dataelementaccess", &m_clAccess},
                   {"mask", &m_clMask},
                   {"noaccessdataelement", &m_clNoAccess}};
    for (const auto& member : members)
    {
        // Checking at the top also covers the result of writing the parent, so no child is written
        // after a failed parent. The last child's result leaves through the final return.
        if (result != RC_SUCCESS)
        {
            return result;
        }
        CMessageAttributeList list{PString(member.element)};
        result = member.member->Encode(list);
        if (result == RC_SUCCESS)
        {
            CMessagePosition added;
            result = translator->Encode(list, own, added);
        }
    }
    return result;
}

int CTargetUserAccessMaskMdc::Decode(CMessageTranslator* translator, CMessageAttributeList& list,
                                     CError& error)
{
    if (translator == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    CMessageAttributeList own(PString("targetuseraccess"));
    int result = translator->Decode(own, list.GetPosition());
    if (result != RC_SUCCESS)
    {
        return CMdcFields::Fail(error, "targetuseraccess", result);
    }
    const struct
    {
        const char* element;
        CBaseMdc* member;
    } members[] = {{"dataelement", &m_clTarget},
                   {"member", &m_clUser},
                   {"dataelementaccess", &m_clAccess},
                   {"mask", &m_clMask},
                   {"noaccessdataelement", &m_clNoAccess}};
    for (const auto& member : members)
    {
        CMessageAttributeList child{PString(member.element)};
        result = translator->DecodeSubLevel(child, own.GetPosition());
        // Any result but success ends the decode, and members read in earlier rounds keep their
        // new values.
        if (result != RC_SUCCESS)
        {
            return CMdcFields::Fail(error, member.element, result);
        }
        result = member.member->Decode(child, error);
        if (result != RC_SUCCESS)
        {
            return result;
        }
    }
    return RC_SUCCESS;
}

int CTargetUserAccessMaskMdc::GetHash(CByteBuffer& digest) const
{
    CByteBuffer parts[5];
    // All five digests are computed, in this order, before the first result is checked. If the
    // second and fourth fail, the loop returns the second's result.
    const int results[5] = {m_clTarget.GetHash(parts[0]), m_clUser.GetHash(parts[1]),
                            m_clAccess.GetHash(parts[2]), m_clMask.GetHash(parts[3]),
                            m_clNoAccess.GetHash(parts[4])};
    CMdcDigest hash;
    for (int i = 0; i < 5; ++i)
    {
        if (results[i] != RC_SUCCESS)
        {
            return results[i];
        }
        hash.Add(parts[i]);
    }
    return hash.Final(digest);
}

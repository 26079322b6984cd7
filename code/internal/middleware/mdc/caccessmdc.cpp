/*
 * Carries the access and audit flags of a target to and from attribute lists and hashes them. The
 * extended forms lead: the setters and a successful decode cut the old forms out of them, so each
 * pair agrees afterwards. The static encode and decode work on fields passed by reference, which
 * lets CDataElementAccessMdc use them for its own members.
 */
#include "caccessmdc.h"

#include "cindatavalidation.h"
#include "cmdcdigest.h"
#include "cmdcfields.h"
#include "creturncode.h"

namespace
{
const unsigned int kOldAccessLength = 4;

PString OldAccess(const PString& access)
{
    return access.length() <= kOldAccessLength ? access : access.substr(0, kOldAccessLength);
}

void AddText(CMessageAttributeList& list, const char* key, const PString& text)
{
    if (text.length() != 0)
    {
        list.Add(CMessageAttribute(PString(key), text));
    }
}
} // namespace

// The extended forms start empty, so an untouched object encodes just "access" and "audit".
CAccessMdc::CAccessMdc() : m_sAccess("0000"), m_sAudit("00000000") {}

void CAccessMdc::SetAccess(const PString& text)
{
    m_sAccessEx = text;
    m_sAccess = OldAccess(text);
}

void CAccessMdc::SetAudit(const PString& text)
{
    m_sAuditEx = text;
    ConvertToOldAudit(text, m_sAudit);
}

// Of 16 flags, positions 0 to 3 and 8 to 11 survive: "1100000010100000" gives "11001010". A text
// of eight flags or fewer counts as the old form already.
void CAccessMdc::ConvertToOldAudit(const PString& in, PString& out)
{
    if (in.length() <= 8)
    {
        out = in;
        return;
    }
    out = in.substr(0, 4) + in.substr(8, 4);
}

void CAccessMdc::EncodeFlags(CMessageAttributeList& list, const PString& access, const PString& audit,
                             const PString& accessEx, const PString& auditEx)
{
    AddText(list, "access", access);
    AddText(list, "audit", audit);
    AddText(list, "accessex", accessEx);
    AddText(list, "auditex", auditEx);
}

int CAccessMdc::DecodeFlags(const CMessageAttributeList& list, CError& error, PString& access, PString& audit,
                            PString& accessEx, PString& auditEx)
{
    const CInDataValidation validation;
    // A received old form is checked but not kept, because the value cut from "accessex" replaces
    // it below. When the key is absent this check is skipped.
    if (CMdcFields::Kept(list, "access", access) == RC_SUCCESS &&
        validation.ValidateAccess(access) != RC_SUCCESS)
    {
        return CMdcFields::Fail(error, "access", RC_FAILED);
    }
    if (CMdcFields::Kept(list, "audit", audit) == RC_SUCCESS && validation.ValidateAudit(audit) != RC_SUCCESS)
    {
        return CMdcFields::Fail(error, "audit", RC_FAILED);
    }
    CMdcFields::Optional(list, "accessex", accessEx);
    // Set before the check, so a rejected text stays in both fields after the failure.
    access = OldAccess(accessEx);
    if (validation.ValidateAccess(accessEx) != RC_SUCCESS)
    {
        return CMdcFields::Fail(error, "accessex", RC_FAILED);
    }
    CMdcFields::Optional(list, "auditex", auditEx);
    ConvertToOldAudit(auditEx, audit);
    if (validation.ValidateAudit(auditEx) != RC_SUCCESS)
    {
        return CMdcFields::Fail(error, "auditex", RC_FAILED);
    }
    return RC_SUCCESS;
}

int CAccessMdc::Encode(CMessageAttributeList& list)
{
    EncodeFlags(list, m_sAccess, m_sAudit, m_sAccessEx, m_sAuditEx);
    return RC_SUCCESS;
}

int CAccessMdc::Decode(CMessageAttributeList& list, CError& error)
{
    return DecodeFlags(list, error, m_sAccess, m_sAudit, m_sAccessEx, m_sAuditEx);
}

int CAccessMdc::GetHash(CByteBuffer& digest) const
{
    CMdcDigest hash;
    hash.Add(m_sAccess);
    hash.Add(m_sAudit);
    // The extended audit goes in before the extended access, unlike in Encode. A hash depends on
    // the order of its input, so swapping them would change the digest.
    hash.Add(m_sAuditEx);
    hash.Add(m_sAccessEx);
    return hash.Final(digest);
}

#include "ctargetaccessauditnible.h"

#include "cindatavalidation.h"
#include "creturncode.h"

namespace
{
const unsigned int kOldAuditLength = 8;

// The extended form of an old audit string: each half's four flags followed
// by four clear extended flags.
PString ExtendedAudit(const PString& audit)
{
    return audit.substr(0, 4) + PString("0000") + audit.substr(4, 4) + PString("0000");
}
} // namespace

CTargetAccessAuditNible::CTargetAccessAuditNible() : m_i4Id(0), m_i4FirstAudit(1)
{
    SetDefaultValue();
}

bool CTargetAccessAuditNible::SetID(int id)
{
    m_i4Id = id;
    return true;
}

int CTargetAccessAuditNible::SetDefaultValue()
{
    m_sAccess = "0000";
    m_sAudit = "11111111";
    m_i4FirstAudit = 1;
    return RC_SUCCESS;
}

int CTargetAccessAuditNible::Add(const PString& source, PString& target)
{
    const unsigned int length = source.length();
    if (length != 4 && length != 8 && length != 16)
    {
        return RC_INVALID_PARAMETER;
    }
    if (target.length() < length)
    {
        target.append(length - target.length(), '0');
    }
    for (unsigned int i = 0; i < length; ++i)
    {
        if (source[static_cast<int>(i)] == '1')
        {
            target[static_cast<int>(i)] = '1';
        }
    }
    return RC_SUCCESS;
}

int CTargetAccessAuditNible::SetAccess(PString text)
{
    if (CInDataValidation().ValidateAccess(text) != RC_SUCCESS)
    {
        return RC_INVALID_PARAMETER;
    }
    // The old form is the first four flags, so padding keeps every position's meaning.
    return Add(text, m_sAccess);
}

int CTargetAccessAuditNible::SetAudit(PString text)
{
    if (CInDataValidation().ValidateAudit(text) != RC_SUCCESS)
    {
        return RC_INVALID_PARAMETER;
    }
    if (m_i4FirstAudit != 0)
    {
        m_sAudit = text;
        m_i4FirstAudit = 0;
        return RC_SUCCESS;
    }
    // Positions 4 to 7 mean different flags in the two forms: bring both to
    // the extended form before merging.
    if (text.length() != m_sAudit.length())
    {
        if (text.length() == kOldAuditLength)
        {
            text = ExtendedAudit(text);
        }
        else
        {
            m_sAudit = ExtendedAudit(m_sAudit);
        }
    }
    return Add(text, m_sAudit);
}

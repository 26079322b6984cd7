#pragma once

#include "pstring.h"

// Merges the access strings and the audit strings of several targets into
// one pair, flag by flag (OR). Merged strings grow to the longest form
// merged into them, so no flag is written past their end.
class CTargetAccessAuditNible
{
public:
    CTargetAccessAuditNible();
    CTargetAccessAuditNible(const CTargetAccessAuditNible& other) = default;
    CTargetAccessAuditNible& operator=(const CTargetAccessAuditNible& other) = default;
    virtual ~CTargetAccessAuditNible() = default;

    bool SetID(int id);
    int GetID() const { return m_i4Id; }
    // 1, or -1 for a string that is not an access (audit) string.
    int SetAccess(PString text);
    int SetAudit(PString text);
    PString GetAccess() const { return m_sAccess; }
    PString GetAudit() const { return m_sAudit; }
    // "0000", "11111111", and the next audit string replaces the audit. 1.
    int SetDefaultValue();
    // Every "1" of source sets that position of target; a shorter target is
    // first padded with "0". 1; -1 for a source of neither 4, 8 nor 16 characters.
    int Add(const PString& source, PString& target);

private:
    int m_i4Id;
    PString m_sAccess;
    PString m_sAudit;
    int m_i4FirstAudit;
};

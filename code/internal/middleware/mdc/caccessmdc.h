#pragma once

#include "cbasemdc.h"
#include "cbytebuffer.h"

// Access and audit flags of a target, each in the old (4 and 8 flags) and
// the extended (8 and 16 flags) form.
class CAccessMdc : public CBaseMdc
{
public:
    CAccessMdc();
    CAccessMdc(const CAccessMdc& other) = default;
    CAccessMdc& operator=(const CAccessMdc& other) = default;
    ~CAccessMdc() override = default;

    // "access", "audit", "accessex", "auditex", each when not empty. 1.
    int Encode(CMessageAttributeList& list) override;
    // "access" and "audit" are checked when present; "accessex" and
    // "auditex" set both forms and must be valid. 1, else 0.
    int Decode(CMessageAttributeList& list, CError& error) override;
    using CBaseMdc::Decode;
    using CBaseMdc::Encode;

    int GetHash(CByteBuffer& digest) const;

    // The extended form; the old one follows from it.
    void SetAccess(const PString& text);
    void SetAudit(const PString& text);
    PString GetAccess() const { return m_sAccessEx; }
    PString GetAudit() const { return m_sAuditEx; }

    // The first four flags of each half of an extended audit string; an
    // old-form string as it is.
    static void ConvertToOldAudit(const PString& in, PString& out);
    // Reads the four flag keys into the four fields: 1, or 0 with error 600.
    static int DecodeFlags(const CMessageAttributeList& list, CError& error, PString& access, PString& audit,
                           PString& accessEx, PString& auditEx);
    static void EncodeFlags(CMessageAttributeList& list, const PString& access, const PString& audit,
                            const PString& accessEx, const PString& auditEx);

private:
    PString m_sAccess;
    PString m_sAudit;
    PString m_sAccessEx;
    PString m_sAuditEx;
};

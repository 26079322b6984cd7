/*
 * Declares a record that is built from five smaller records and passes its getters and setters on
 * to the one that holds the value. It has no data besides those five, so a value set here is the
 * value that member later encodes and digests. Encode and Decode take a translator because the
 * record spans a parent element with children, not one flat attribute list.
 */
#pragma once

#include "caccessmdc.h"
#include "cbasemdc.h"
#include "cmaskmdc.h"
#include "cmessageposition.h"
#include "cnoaccessdataelementmdc.h"
#include "ctargetmdc.h"
#include "cusermdc.h"

// One user's access to one data element: a "targetuseraccess" element with
// "dataelement", "member", "dataelementaccess", "mask" and
// "noaccessdataelement" children.
class CTargetUserAccessMaskMdc : public CBaseMdc
{
public:
    CTargetUserAccessMaskMdc() = default;
    CTargetUserAccessMaskMdc(const CTargetUserAccessMaskMdc& other) = default;
    CTargetUserAccessMaskMdc& operator=(const CTargetUserAccessMaskMdc& other) = default;
    ~CTargetUserAccessMaskMdc() override = default;

    using CBaseMdc::Decode;
    using CBaseMdc::Encode;
    // `position` is the parent under which the new element is added. A null translator gives
    // RC_INVALID_PARAMETER. The first failing result is returned and the children after it are not
    // written.
    virtual int Encode(CMessageTranslator* translator, CMessagePosition& position);
    // `list` views the "targetuseraccess" element.
    virtual int Decode(CMessageTranslator* translator, CMessageAttributeList& list, CError& error);
    // Combines the members' digests in the order of their declaration below. If one of them fails,
    // its result is returned before `digest` is touched.
    int GetHash(CByteBuffer& digest) const;

    // This id is separate from those of GetMaskDataElementID and GetNoAccDataElementID, which sit
    // in other members. Setting one does not change the others.
    int GetDataElementId() const { return m_clTarget.GetDataElementID(); }
    void SetDataElementId(int id) { m_clTarget.SetDataElementID(id); }
    PString GetDataElementName() const { return m_clTarget.GetDataElementName(); }
    // Stores the name unchecked and returns RC_SUCCESS; the name is validated when CTargetMdc
    // decodes it.
    int SetDataElementName(const PString& name);
    unsigned int GetDataElementHash() const { return m_clTarget.GetDataElementHash(); }
    // The caller has to supply this number: CTargetMdc neither encodes nor decodes it, yet it
    // enters that member's digest and through it GetHash.
    void SetDataElementHash(unsigned int hash) { m_clTarget.SetDataElementHash(hash); }
    int GetUserId() const { return m_clUser.GetUserId(); }
    void SetUserId(int id) { m_clUser.SetUserId(id); }
    int GetUserTypeId() const { return m_clUser.GetUserTypeID(); }
    void SetUserTypeId(int id) { m_clUser.SetUserTypeID(id); }
    PString GetUserName() const { return m_clUser.GetUserName(); }
    // The result comes from the user member, whereas SetDataElementName returns a constant.
    int SetUserName(const PString& name) { return m_clUser.SetUserName(name); }
    unsigned int GetUserHash() const { return m_clUser.GetUserHash(); }
    void SetUserHash(unsigned int hash) { m_clUser.SetUserHash(hash); }
    int GetResolvedMember() const { return m_clUser.GetResolvedMember(); }
    void SetResolvedMember(int member) { m_clUser.SetResolvedMember(member); }
    PString GetAccess() const { return m_clAccess.GetAccess(); }
    void SetAccess(const PString& text) { m_clAccess.SetAccess(text); }
    PString GetAudit() const { return m_clAccess.GetAudit(); }
    void SetAudit(const PString& text) { m_clAccess.SetAudit(text); }
    int GetMaskId() const { return m_clMask.GetMaskID(); }
    void SetMaskId(int id) { m_clMask.SetMaskID(id); }
    int GetMaskDataElementID() const { return m_clMask.GetDataElementID(); }
    void SetMaskDataElementID(int id) { m_clMask.SetDataElementID(id); }
    PString GetMaskName() const { return m_clMask.GetName(); }
    void SetMaskName(const PString& name) { m_clMask.SetName(name); }
    int GetCharsFromLeft() const { return m_clMask.GetCharsFromLeft(); }
    void SetCharsFromLeft(int count) { m_clMask.SetCharsFromLeft(count); }
    int GetCharsFromRight() const { return m_clMask.GetCharsFromRight(); }
    void SetCharsFromRight(int count) { m_clMask.SetCharsFromRight(count); }
    int GetIsMasked() const { return m_clMask.GetIsMasked(); }
    void SetIsMasked(int masked) { m_clMask.SetIsMasked(masked); }
    PString GetMaskingChar() const { return m_clMask.GetMaskingChar(); }
    void SetMaskingChar(const PString& character) { m_clMask.SetMaskingChar(character); }
    // There is no matching setter in this class, unlike the data element and user hashes.
    unsigned int GetMaskHash() const { return m_clMask.GetMaskHash(); }
    int GetNoAccDataElementID() const { return m_clNoAccess.GetDataElementID(); }
    void SetNoAccDataElementID(int id) { m_clNoAccess.SetDataElementID(id); }
    int GetNoAccOperation() const { return m_clNoAccess.GetNoAccessOperation(); }
    void SetNoAccOperation(int operation) { m_clNoAccess.SetNoAccessOperation(operation); }
    PString GetNoAccValue() const { return m_clNoAccess.GetNoAccessValue(); }
    void SetNoAccValue(const PString& value) { m_clNoAccess.SetNoAccessValue(value); }

private:
    // The five parts are held by value, so the defaulted copy operations copy each of them. Encode
    // and Decode reach them through CBaseMdc pointers, so each type has to remain derived from
    // that class.
    CTargetMdc m_clTarget;
    CUserMdc m_clUser;
    CAccessMdc m_clAccess;
    CMaskMdc m_clMask;
    CNoAccessDataElementMdc m_clNoAccess;
};

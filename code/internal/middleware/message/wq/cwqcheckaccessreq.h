#pragma once

#include "cbasemessage.h"

// Asks whether a user may perform the operations of an access type (a byte
// of operation bits) on a data element (9016).
class CWQCheckAccessReq : public CBaseMessage
{
public:
    CWQCheckAccessReq();
    ~CWQCheckAccessReq() override = default;

    // "member", "dataelement", "accesstype", "securitycoordinate" and
    // "databaseorapplicationvendor", one list each. 1, or the first failure.
    int Encode() override;
    // Every element is required (the translator's code and error 600
    // naming it); an absent attribute reads as empty or 0. The access type
    // keeps the low 8 bits of its number. The result is that of "vendor":
    // -8, with no error, when it is absent.
    int Decode(CError& error) override;

    PString GetUserName() const { return m_sUserName; }
    int SetUserName(const char* name);
    PString GetDataElementName() const { return m_sDataElementName; }
    int SetDataElementName(const char* name);
    unsigned char GetAccessType() const { return m_ui1AccessType; }
    int SetAccessType(unsigned char type);
    int GetVendor() const { return m_i4Vendor; }
    int SetVendor(int vendor);
    int GetSecurityCordinateID() const { return m_i4SecurityCoordinateId; }
    int SetSecurityCordinateID(int id);

private:
    PString m_sUserName;
    PString m_sDataElementName;
    unsigned char m_ui1AccessType;
    int m_i4Vendor;
    int m_i4SecurityCoordinateId;
};

#pragma once

#include "cwqrequest.h"

// The reprotect request (9004): a value protected under the old data
// element, to be returned protected under the new one, on behalf of a user.
// Encoded like the protect request with "olddataelement" second. On
// decoding all fifteen elements are required (the translator's code and
// error 600 naming the missing one); an attribute absent inside its element
// reads as empty or 0, and the result is that of the last one, "vendor":
// -8, with no error, when it is absent.
class CWQReencryptReq : public CWQRequest
{
public:
    CWQReencryptReq();
    ~CWQReencryptReq() override = default;

    PString GetOldDataElementName() const { return m_sOldDataElementName.Get(); }
    const char* GetOldDataElementNameText() const { return m_sOldDataElementName.CStr(); }
    int SetOldDataElementName(const char* name);
    PString GetNewDataElementName() const { return GetDataElementName(); }
    int SetNewDataElementName(const char* name) { return SetDataElementName(name); }
};

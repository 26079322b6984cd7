/*
 * Moves four server facts between members and the named attributes of one list. Encode leaves out
 * unset values, and Decode turns a missing attribute back into the empty text or 0 through TextOf
 * and NumberOf. Both directions use the same name constants, so a name changed there changes for
 * writer and reader together.
 */
#include "cserverinfomdc.h"

#include "cindatavalidation.h"
#include "creturncode.h"

namespace
{
const char* const kVersion = "version";
const char* const kPlatform = "platform";
const char* const kPolicyShmSize = "policyshmsize";
const char* const kTokenShmSize = "tokenshmsize";

// An absent attribute and one present with an empty value give the same result, so callers cannot
// tell them apart.
PString TextOf(const CMessageAttributeList& list, const char* name)
{
    const CMessageAttribute* attribute = list.Lookup(PString(name));
    return attribute ? attribute->GetValue() : PString();
}

int NumberOf(const CMessageAttributeList& list, const char* name)
{
    const CMessageAttribute* attribute = list.Lookup(PString(name));
    return attribute ? static_cast<int>(*attribute) : 0;
}
} // namespace

CServerInfoMdc::CServerInfoMdc() : m_i4PolicyShmSize(0), m_i4TokenShmSize(0) {}

int CServerInfoMdc::SetServerVersion(const PString& version)
{
    m_sServerVersion = version;
    return RC_SUCCESS;
}

int CServerInfoMdc::SetPlatform(const PString& platform)
{
    m_sPlatform = platform;
    return RC_SUCCESS;
}

int CServerInfoMdc::SetPolicyShmSize(int size)
{
    m_i4PolicyShmSize = size;
    return RC_SUCCESS;
}

int CServerInfoMdc::SetTokenShmSize(int size)
{
    m_i4TokenShmSize = size;
    return RC_SUCCESS;
}

int CServerInfoMdc::Encode(CMessageAttributeList& list)
{
    if (m_sServerVersion.length() != 0)
    {
        list.Add(CMessageAttribute(PString(kVersion), m_sServerVersion));
    }
    if (m_sPlatform.length() != 0)
    {
        list.Add(CMessageAttribute(PString(kPlatform), m_sPlatform));
    }
    // A size of 0 or below is left out, so a stored -5 comes back from Decode as 0.
    if (m_i4PolicyShmSize > 0)
    {
        list.Add(CMessageAttribute(PString(kPolicyShmSize), m_i4PolicyShmSize));
    }
    if (m_i4TokenShmSize > 0)
    {
        list.Add(CMessageAttribute(PString(kTokenShmSize), m_i4TokenShmSize));
    }
    return RC_SUCCESS;
}

int CServerInfoMdc::Decode(CMessageAttributeList& list, CError& error)
{
    // The version is stored before it is checked: after a refusal the member holds the refused
    // text, while the platform and both sizes keep their earlier values.
    m_sServerVersion = TextOf(list, kVersion);
    const int valid = CInDataValidation().ValidateString(m_sServerVersion);
    if (valid != RC_SUCCESS)
    {
        error.SetMessage(CError::eAttribute);
        error.AddParameter(PString(kVersion));
        return valid;
    }
    m_i4PolicyShmSize = NumberOf(list, kPolicyShmSize);
    m_i4TokenShmSize = NumberOf(list, kTokenShmSize);
    m_sPlatform = TextOf(list, kPlatform);
    return RC_SUCCESS;
}

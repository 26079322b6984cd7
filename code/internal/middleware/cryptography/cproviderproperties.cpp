/*
 * Keeps the four values a provider is opened with and hands them out through setter and getter
 * pairs. Assignment goes through Copy, and the PIN is the one value treated as a secret: it is
 * wiped before it is replaced and again on destruction. Nothing here checks a value, so an empty
 * text or any slot number is stored as given.
 */
#include "cproviderproperties.h"

#include "creturncode.h"
#include "secretwipe.h"

CProviderProperties::CProviderProperties() : m_i4Slot(0) {}

CProviderProperties::CProviderProperties(const CProviderProperties& other)
    : m_sDllName(other.m_sDllName), m_sHsmPassword(other.m_sHsmPassword), m_sSlotLabel(other.m_sSlotLabel),
      m_i4Slot(other.m_i4Slot)
{
}

CProviderProperties& CProviderProperties::operator=(const CProviderProperties& other)
{
    Copy(other);
    return *this;
}

CProviderProperties::~CProviderProperties()
{
    WipeSecret(m_sHsmPassword);
}

int CProviderProperties::Copy(const CProviderProperties& other)
{
    // Without this test a self-assignment would wipe the PIN and then copy the wiped text onto
    // itself.
    if (this != &other)
    {
        m_sDllName = other.m_sDllName;
        WipeSecret(m_sHsmPassword);
        m_sHsmPassword = other.m_sHsmPassword;
        m_sSlotLabel = other.m_sSlotLabel;
        m_i4Slot = other.m_i4Slot;
    }
    return RC_SUCCESS;
}

// Changes nothing: values set earlier, the PIN included, stay.
int CProviderProperties::Initialize()
{
    return RC_SUCCESS;
}

int CProviderProperties::Initialize(const PString& dllName, const PString&, const PString& slotLabel,
                                    int slot)
{
    // The PIN is left as it is, so SetHsmPassword may be called before or after this.
    m_sDllName = dllName;
    m_sSlotLabel = slotLabel;
    m_i4Slot = slot;
    return RC_SUCCESS;
}

int CProviderProperties::SetDllName(const PString& name)
{
    m_sDllName = name;
    return RC_SUCCESS;
}

int CProviderProperties::GetDllName(PString& name) const
{
    name = m_sDllName;
    return RC_SUCCESS;
}

int CProviderProperties::SetHsmPassword(const PString& password)
{
    WipeSecret(m_sHsmPassword);
    m_sHsmPassword = password;
    return RC_SUCCESS;
}

int CProviderProperties::GetHsmPassword(PString& password) const
{
    password = m_sHsmPassword;
    return RC_SUCCESS;
}

int CProviderProperties::SetSlotLabel(const PString& label)
{
    m_sSlotLabel = label;
    return RC_SUCCESS;
}

int CProviderProperties::GetSlotLabel(PString& label) const
{
    label = m_sSlotLabel;
    return RC_SUCCESS;
}

int CProviderProperties::SetSlot(int slot)
{
    m_i4Slot = slot;
    return RC_SUCCESS;
}

int CProviderProperties::GetSlot(int& slot) const
{
    slot = m_i4Slot;
    return RC_SUCCESS;
}

#pragma once

#include "pstring.h"

// The settings with which a crypto provider is opened: the PKCS#11 module's
// path, the HSM user PIN, the slot's label and the slot number. Every
// operation gives 1. The PIN is wiped when the object goes.
class CProviderProperties
{
public:
    CProviderProperties();
    CProviderProperties(const CProviderProperties& other);
    CProviderProperties& operator=(const CProviderProperties& other);
    virtual ~CProviderProperties();

    int Copy(const CProviderProperties& other);
    int Initialize();
    // The second text is not kept: the PIN is set only through SetHsmPassword.
    int Initialize(const PString& dllName, const PString& unused, const PString& slotLabel, int slot);

    int SetDllName(const PString& name);
    int GetDllName(PString& name) const;
    int SetHsmPassword(const PString& password);
    int GetHsmPassword(PString& password) const;
    int SetSlotLabel(const PString& label);
    int GetSlotLabel(PString& label) const;
    int SetSlot(int slot);
    int GetSlot(int& slot) const;

private:
    PString m_sDllName;
    PString m_sHsmPassword;
    PString m_sSlotLabel;
    int m_i4Slot;
};

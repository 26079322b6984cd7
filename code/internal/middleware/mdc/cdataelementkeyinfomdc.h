#pragma once

#include "cbasemdc.h"
#include "ckey.h"

// One key of a data element: its id, the times it was created and
// activated, and its state. Written as the attributes of one element.
class CDataElementKeyInfoMdc : public CBaseMdc
{
public:
    CDataElementKeyInfoMdc();
    CDataElementKeyInfoMdc(const CDataElementKeyInfoMdc& other) = default;
    CDataElementKeyInfoMdc& operator=(const CDataElementKeyInfoMdc& other) = default;
    ~CDataElementKeyInfoMdc() override = default;

    // "id", "createtime", "activatedtime", "keystate", always. 1.
    int Encode(CMessageAttributeList& list) override;
    // All four keys are required (-8, error 600 with the key); a negative
    // id is kept but answers 0 with error 600 "id".
    int Decode(CMessageAttributeList& list, CError& error) override;
    using CBaseMdc::Decode;
    using CBaseMdc::Encode;

    int GetKeyID() const { return m_i4KeyId; }
    int SetKeyID(int id);
    PString GetCreatedTime() const { return m_sCreatedTime; }
    int SetCreatedTime(const PString& time);
    PString GetActivatedTime() const { return m_sActivatedTime; }
    int SetActivatedTime(const PString& time);
    eP_KEY_STATE GetKeyState() const { return m_eKeyState; }
    int SetKeyState(eP_KEY_STATE state);

private:
    int m_i4KeyId;
    PString m_sCreatedTime;
    PString m_sActivatedTime;
    eP_KEY_STATE m_eKeyState;
};

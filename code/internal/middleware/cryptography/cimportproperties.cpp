/*
 * Stores three independent values without validating them, so the token flag keeps whatever number
 * it is given, not just 0 or 1, and a result of 1 says nothing about the content.
 */
#include "cimportproperties.h"

int CImportProperties::Initialize(unsigned int keyToken, const PString& label, const PString& keyIdUid)
{
    m_ui4IsKeyToken = keyToken;
    m_sKeyLabel = label;
    m_sKeyIdUid = keyIdUid;
    return 1;
}

// Goes through the defaulted assignment, so a field added to the class is copied too.
int CImportProperties::Copy(const CImportProperties& other)
{
    *this = other;
    return 1;
}

int CImportProperties::SetIsKeyToken(unsigned int keyToken)
{
    m_ui4IsKeyToken = keyToken;
    return 1;
}

int CImportProperties::GetIsKeyToken(unsigned int& keyToken) const
{
    keyToken = m_ui4IsKeyToken;
    return 1;
}

int CImportProperties::SetKeyLabel(const PString& label)
{
    m_sKeyLabel = label;
    return 1;
}

int CImportProperties::GetKeyLabel(PString& label) const
{
    label = m_sKeyLabel;
    return 1;
}

int CImportProperties::SetKeyIdUID(const PString& keyIdUid)
{
    m_sKeyIdUid = keyIdUid;
    return 1;
}

int CImportProperties::GetKeyIdUID(PString& keyIdUid) const
{
    keyIdUid = m_sKeyIdUid;
    return 1;
}

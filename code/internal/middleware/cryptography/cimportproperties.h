#pragma once

#include "pstring.h"

// Import part of a key's properties: key label, key-id UID and whether the
// key lives as a token in the provider. Every operation returns 1.
class CImportProperties
{
public:
    CImportProperties() = default;
    CImportProperties(const CImportProperties& other) = default;
    CImportProperties& operator=(const CImportProperties& other) = default;
    virtual ~CImportProperties() = default;

    int Initialize(unsigned int keyToken, const PString& label, const PString& keyIdUid);
    int Copy(const CImportProperties& other);

    int SetIsKeyToken(unsigned int keyToken);
    int GetIsKeyToken(unsigned int& keyToken) const;
    int SetKeyLabel(const PString& label);
    int GetKeyLabel(PString& label) const;
    int SetKeyIdUID(const PString& keyIdUid);
    int GetKeyIdUID(PString& keyIdUid) const;

private:
    PString m_sKeyLabel;
    PString m_sKeyIdUid;
    unsigned int m_ui4IsKeyToken = 0;
};

#pragma once

#include "cencryptproperties.h"

// Export part of a key's properties: the export format bits and the
// encryption settings. Every operation returns 1 unless noted.
class CExportProperties
{
public:
    CExportProperties() = default;
    CExportProperties(const CExportProperties& other) = default;
    CExportProperties& operator=(const CExportProperties& other) = default;
    virtual ~CExportProperties() = default;

    // The settings' Initialize result.
    int Initialize(unsigned int format, unsigned int algorithm, unsigned char padding, unsigned char iv,
                   unsigned char checksum);
    int Copy(const CExportProperties& other);

    int SetFormat(unsigned int format);
    int GetFormat(unsigned int& format) const;
    // A null pointer changes nothing.
    int SetEncryptProperties(const CEncryptProperties* properties);
    int GetEncryptProperties(CEncryptProperties& properties) const;

private:
    unsigned int m_ui4Format = 0;
    CEncryptProperties m_clEncrypt;
};

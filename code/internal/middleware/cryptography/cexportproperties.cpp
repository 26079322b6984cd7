/*
 * Keeps a key's export format next to its encryption settings and passes the latter on to an
 * embedded CEncryptProperties. Settings go in and out by value, so later changes to a caller's
 * object do not reach this one.
 */
#include "cexportproperties.h"

int CExportProperties::Initialize(unsigned int format, unsigned int algorithm, unsigned char padding,
                                  unsigned char iv, unsigned char checksum)
{
    m_ui4Format = format;
    return m_clEncrypt.Initialize(algorithm, padding, iv, checksum);
}

int CExportProperties::Copy(const CExportProperties& other)
{
    *this = other;
    return 1;
}

int CExportProperties::SetFormat(unsigned int format)
{
    m_ui4Format = format;
    return 1;
}

int CExportProperties::GetFormat(unsigned int& format) const
{
    format = m_ui4Format;
    return 1;
}

int CExportProperties::SetEncryptProperties(const CEncryptProperties* properties)
{
    if (properties == nullptr)
    {
        return 1;
    }
    unsigned int algorithm = 0;
    unsigned char padding = 0;
    unsigned char iv = 0;
    unsigned char checksum = 0;
    // The values are collected in locals and stored only when all four reads return 1, so a failed
    // read leaves the old settings whole rather than half replaced. The method returns 1 in that
    // case too.
    if (properties->GetAlgorithmId(algorithm) == 1 && properties->GetPaddingSettings(padding) == 1 &&
        properties->GetIvSettings(iv) == 1 && properties->GetChecksumSettings(checksum) == 1)
    {
        m_clEncrypt.Initialize(algorithm, padding, iv, checksum);
    }
    return 1;
}

int CExportProperties::GetEncryptProperties(CEncryptProperties& properties) const
{
    properties = m_clEncrypt;
    return 1;
}

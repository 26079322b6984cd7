#pragma once

#include "pstring.h"

// The four encryption settings of a key and their printed names. Setters
// and getters store or read one field and return 1.
class CEncryptProperties
{
public:
    CEncryptProperties() = default;
    CEncryptProperties(const CEncryptProperties& other) = default;
    CEncryptProperties& operator=(const CEncryptProperties& other) = default;
    virtual ~CEncryptProperties() = default;

    int Initialize(unsigned int algorithmId, unsigned char padding, unsigned char iv, unsigned char checksum);
    int Copy(const CEncryptProperties& other);

    int SetAlgorithmId(unsigned int id);
    int GetAlgorithmId(unsigned int& id) const;
    int SetPaddingSettings(unsigned char padding);
    int GetPaddingSettings(unsigned char& padding) const;
    int SetIvSettings(unsigned char iv);
    int GetIvSettings(unsigned char& iv) const;
    int SetChecksumSettings(unsigned char checksum);
    int GetChecksumSettings(unsigned char& checksum) const;

    // Names of the stored settings; "Unknown algorithm", "Unknown padding",
    // "Unknown iv" or "Unknown checksum" for a number without one.
    PString AlgorithmToString() const;
    PString PaddingToString() const;
    PString IvToString() const;
    PString ChecksumToString() const;

private:
    unsigned int m_ui4AlgorithmId = 0;
    unsigned char m_ui1Padding = 0;
    unsigned char m_ui1Iv = 0;
    unsigned char m_ui1Checksum = 0;
};

/*
 * Stores a key's algorithm, padding, IV and checksum settings and turns them into printable names
 * through the shared key vocabulary tables. Setters accept whatever number they are given without
 * checking it against those tables, so an unlisted value is kept and read back unchanged and shows
 * up as unknown only when it is printed.
 */
#include "cencryptproperties.h"

#include "keyvocabulary.h"

namespace
{
// Takes the fallback for a null name, so the PString is built from real text in both cases.
PString nameOr(const char* name, const char* unknown)
{
    return PString(name != nullptr ? name : unknown);
}
} // namespace

int CEncryptProperties::Initialize(unsigned int algorithmId, unsigned char padding, unsigned char iv,
                                   unsigned char checksum)
{
    m_ui4AlgorithmId = algorithmId;
    m_ui1Padding = padding;
    m_ui1Iv = iv;
    m_ui1Checksum = checksum;
    return 1;
}

int CEncryptProperties::Copy(const CEncryptProperties& other)
{
    *this = other;
    return 1;
}

int CEncryptProperties::SetAlgorithmId(unsigned int id)
{
    m_ui4AlgorithmId = id;
    return 1;
}

int CEncryptProperties::GetAlgorithmId(unsigned int& id) const
{
    id = m_ui4AlgorithmId;
    return 1;
}

int CEncryptProperties::SetPaddingSettings(unsigned char padding)
{
    m_ui1Padding = padding;
    return 1;
}

int CEncryptProperties::GetPaddingSettings(unsigned char& padding) const
{
    padding = m_ui1Padding;
    return 1;
}

int CEncryptProperties::SetIvSettings(unsigned char iv)
{
    m_ui1Iv = iv;
    return 1;
}

int CEncryptProperties::GetIvSettings(unsigned char& iv) const
{
    iv = m_ui1Iv;
    return 1;
}

int CEncryptProperties::SetChecksumSettings(unsigned char checksum)
{
    m_ui1Checksum = checksum;
    return 1;
}

int CEncryptProperties::GetChecksumSettings(unsigned char& checksum) const
{
    checksum = m_ui1Checksum;
    return 1;
}

PString CEncryptProperties::AlgorithmToString() const
{
    // Two cases end in the fallback: an id without a row, and a row whose printed name is null.
    // The row pointer has to be tested before it is read.
    const stKeyAlgorithmName* row = keyFindAlgorithm(m_ui4AlgorithmId);
    return nameOr(row != nullptr ? row->pszPrinted : nullptr, "Unknown algorithm");
}

PString CEncryptProperties::PaddingToString() const
{
    return nameOr(keySettingName(g_keyPaddingNames, g_keyPaddingNameCount, m_ui1Padding), "Unknown padding");
}

PString CEncryptProperties::IvToString() const
{
    return nameOr(keySettingName(g_keyIvNames, g_keyIvNameCount, m_ui1Iv), "Unknown iv");
}

PString CEncryptProperties::ChecksumToString() const
{
    return nameOr(keySettingName(g_keyChecksumNames, g_keyChecksumNameCount, m_ui1Checksum),
                  "Unknown checksum");
}

/*
 * Translates named key settings into numbers and stores them in an import part, an export part and
 * a key type. The name-based Initialize runs the parsers in turn and hands their results to the
 * numeric one, which checks the settings before it writes. Algorithm, padding, IV and checksum
 * live in encrypt properties nested in the export part, so their getters copy that object out
 * first. The individual setters bypass the range checks of Initialize.
 */
#include "ckeyproperties.h"

#include "keyvocabulary.h"
#include "palgorithm.h"

namespace
{
// Table values are 32 bits wide and are narrowed to one byte here, so a table used with this
// helper must stay within 0 to 255.
int settingByName(const stKeySettingName* table, size_t count, const PString& name, unsigned char& out)
{
    uint32_t value = 0;
    if (!keySettingValue(table, count, name.c_str(), &value))
    {
        return 0;
    }
    out = static_cast<unsigned char>(value);
    return 1;
}
} // namespace

int CKeyProperties::AlgorithmId(const PString& name, unsigned int& id)
{
    uint32_t value = 0;
    if (!keyParseAlgorithm(name.c_str(), &value))
    {
        return 0;
    }
    id = value;
    return 1;
}

int CKeyProperties::PaddingSetting(const PString& name, unsigned char& padding)
{
    return settingByName(g_keyPaddingNames, g_keyPaddingNameCount, name, padding);
}

int CKeyProperties::IvSetting(const PString& name, unsigned char& iv)
{
    return settingByName(g_keyIvNames, g_keyIvNameCount, name, iv);
}

int CKeyProperties::ChecksumSetting(const PString& name, unsigned char& checksum)
{
    return settingByName(g_keyChecksumNames, g_keyChecksumNameCount, name, checksum);
}

int CKeyProperties::Format(const PString& name, unsigned int& format)
{
    uint32_t value = 0;
    if (!keySettingValue(g_keyExportFormatNames, g_keyExportFormatNameCount, name.c_str(), &value))
    {
        return 0;
    }
    format = value;
    return 1;
}

int CKeyProperties::IsKeyToken(const PString& text, unsigned int& keyToken)
{
    if (text.size() == 0 || text == PString("NO"))
    {
        keyToken = 0;
        return 1;
    }
    if (text == PString("YES"))
    {
        keyToken = 1;
        return 1;
    }
    // Downloaded key settings carry other spellings ("no", "Yes"); they are
    // plain values, accepted with the flag the caller already has.
    return 1;
}

int CKeyProperties::GetPaddingFromAlgorithm(const PString& algorithm, PString& padding)
{
    unsigned int id = 0;
    const int rc = AlgorithmId(algorithm, id);
    // An unknown name leaves padding as the caller had it.
    if (rc != 1)
    {
        return rc;
    }
    // Starting from 0 means that only an explicit 1 from P_IsBlockCipher selects PKCS5.
    unsigned char block = 0;
    P_IsBlockCipher(static_cast<eP_CRYPTO_ALGORITHM>(id), &block);
    padding = block == 1 ? "PADDING_PKCS5" : "PADDING_NONE";
    return 1;
}

int CKeyProperties::Initialize(unsigned char checksum, unsigned char iv, unsigned int algorithmId,
                               unsigned char padding, unsigned int exportFormat, unsigned int keyToken,
                               const PString& label, const PString& keyIdUid)
{
    const bool paddingOk = padding == 1 || padding == 2 || padding == 6;
    const bool checksumOk = checksum == 0 || checksum == 1 || checksum == 6;
    const bool ivOk = iv == 0 || iv == 6;
    // The checks come before the first write, so a refused call leaves an earlier setup intact.
    // For example padding 2, checksum 1 and IV 6 pass, while padding 0 gives -1.
    if (!paddingOk || !checksumOk || !ivOk)
    {
        return -1;
    }
    int32_t keyType = 0;
    // Without a match the member keeps its value: -1 in a fresh object, or the type from an
    // earlier setup in a reused one.
    if (keyTypeForAlgorithm(algorithmId, &keyType))
    {
        m_i4KeyType = keyType;
    }
    m_clImport.Initialize(keyToken, label, keyIdUid);
    // The order differs from this method's own parameter list, and padding, IV and checksum share
    // one type, so the compiler would accept a swap. Format and algorithm id are passed on
    // unchecked.
    m_clExport.Initialize(exportFormat, algorithmId, padding, iv, checksum);
    return 1;
}

int CKeyProperties::Initialize(const PString& checksum, const PString& iv, const PString& algorithm,
                               const PString& padding, const PString& exportFormat, const PString& keyToken,
                               const PString& label, const PString& keyIdUid)
{
    // Results are collected in locals, so a name that fails to parse leaves the object unchanged.
    unsigned char checksumValue = 0;
    unsigned char ivValue = 0;
    unsigned int algorithmValue = 0;
    unsigned char paddingValue = 0;
    unsigned int formatValue = 0;
    unsigned int keyTokenValue = 0;
    int rc = ChecksumSetting(checksum, checksumValue);
    if (rc == 1)
    {
        rc = IvSetting(iv, ivValue);
    }
    if (rc == 1)
    {
        rc = AlgorithmId(algorithm, algorithmValue);
    }
    if (rc == 1)
    {
        rc = PaddingSetting(padding, paddingValue);
    }
    // Only the format may be empty without a lookup and then keeps 0; a name that is present but
    // unknown ends with 0 as the result.
    if (rc == 1 && exportFormat.size() != 0)
    {
        rc = Format(exportFormat, formatValue);
    }
    if (rc == 1)
    {
        // This parser returns 1 for every text, so it cannot stop the chain; with "Yes" the flag
        // keeps the 0 set above.
        rc = IsKeyToken(keyToken, keyTokenValue);
    }
    if (rc != 1)
    {
        return rc;
    }
    // Names that all parse can still end in -1 here, if a table yields a number outside the
    // permitted sets.
    return Initialize(checksumValue, ivValue, algorithmValue, paddingValue, formatValue, keyTokenValue, label,
                      keyIdUid);
}

int CKeyProperties::SetImportProperties(const CImportProperties* properties)
{
    if (properties == nullptr)
    {
        return -1;
    }
    m_clImport = *properties;
    return 1;
}

int CKeyProperties::SetExportProperties(const CExportProperties* properties)
{
    if (properties == nullptr)
    {
        return -1;
    }
    // Both parts are read before either is stored, so a failing getter returns 0 with the export
    // part unchanged. The key type is not derived again, even when the incoming properties carry
    // another algorithm.
    unsigned int format = 0;
    CEncryptProperties encrypt;
    if (properties->GetFormat(format) != 1 || properties->GetEncryptProperties(encrypt) != 1)
    {
        return 0;
    }
    m_clExport.SetFormat(format);
    m_clExport.SetEncryptProperties(&encrypt);
    return 1;
}

int CKeyProperties::GetImportProperties(CImportProperties& properties) const
{
    properties = m_clImport;
    return 1;
}

int CKeyProperties::GetExportProperties(CExportProperties& properties) const
{
    properties = m_clExport;
    return 1;
}

int CKeyProperties::SetKeyType(int keyType)
{
    // Accepts any number; one without a name shows up later as an empty text from KeyType.
    m_i4KeyType = keyType;
    return 1;
}

int CKeyProperties::GetKeyType(int& keyType) const
{
    keyType = m_i4KeyType;
    return 1;
}

int CKeyProperties::SetExportFormat(unsigned int format)
{
    return m_clExport.SetFormat(format);
}

int CKeyProperties::GetExportFormat(unsigned int& format) const
{
    return m_clExport.GetFormat(format);
}

int CKeyProperties::GetIsKeyToken(unsigned int& keyToken) const
{
    return m_clImport.GetIsKeyToken(keyToken);
}

int CKeyProperties::GetKeyLabel(PString& label) const
{
    return m_clImport.GetKeyLabel(label);
}

int CKeyProperties::GetKeyidUID(PString& keyIdUid) const
{
    return m_clImport.GetKeyIdUID(keyIdUid);
}

// Works on a copy of the encrypt properties, so nothing done to it reaches the stored ones; the
// result is that of the inner getter.
int CKeyProperties::GetAlgorithmId(unsigned int& id) const
{
    CEncryptProperties encrypt;
    m_clExport.GetEncryptProperties(encrypt);
    return encrypt.GetAlgorithmId(id);
}

int CKeyProperties::GetPaddingSettings(unsigned char& padding) const
{
    CEncryptProperties encrypt;
    m_clExport.GetEncryptProperties(encrypt);
    return encrypt.GetPaddingSettings(padding);
}

int CKeyProperties::GetIvSettings(unsigned char& iv) const
{
    CEncryptProperties encrypt;
    m_clExport.GetEncryptProperties(encrypt);
    return encrypt.GetIvSettings(iv);
}

int CKeyProperties::GetChecksumSettings(unsigned char& checksum) const
{
    CEncryptProperties encrypt;
    m_clExport.GetEncryptProperties(encrypt);
    return encrypt.GetChecksumSettings(checksum);
}

// The reverse of the parser with the same name. Values other than 1 and 6 all read as "CHKNO",
// which also covers a fresh local left at 0.
PString CKeyProperties::ChecksumSetting() const
{
    unsigned char checksum = 0;
    GetChecksumSettings(checksum);
    if (checksum == 1)
    {
        return PString("CHKCRC");
    }
    return PString(checksum == 6 ? "CHKAPP" : "CHKNO");
}

PString CKeyProperties::IvSetting() const
{
    unsigned char iv = 0;
    GetIvSettings(iv);
    return PString(iv == 6 ? "IVSA" : "IVNO");
}

PString CKeyProperties::KeyType() const
{
    // The lookup can give null, for instance for a type that was never set, and the string is then
    // built from empty text instead.
    const char* name = keyTypeName(m_i4KeyType);
    return PString(name != nullptr ? name : "");
}

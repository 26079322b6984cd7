#pragma once

#include "cexportproperties.h"
#include "cimportproperties.h"
#include "pstring.h"

// Everything the crypto library needs to create, import or export a key:
// key type, import properties and export properties, with the parsers of
// their names. Parsers compare byte for byte; on a match they store the
// number and return 1, otherwise they return 0 and leave the output alone.
class CKeyProperties
{
public:
    CKeyProperties() = default;
    CKeyProperties(const CKeyProperties& other) = default;
    CKeyProperties& operator=(const CKeyProperties& other) = default;
    virtual ~CKeyProperties() = default;

    static int AlgorithmId(const PString& name, unsigned int& id);
    static int PaddingSetting(const PString& name, unsigned char& padding);
    static int IvSetting(const PString& name, unsigned char& iv);
    static int ChecksumSetting(const PString& name, unsigned char& checksum);
    static int Format(const PString& name, unsigned int& format);
    // "" and "NO" give 0, "YES" 1 (exact, case-sensitive); any other text
    // returns 1 and leaves keyToken as it was.
    static int IsKeyToken(const PString& text, unsigned int& keyToken);
    // "PADDING_PKCS5" for a block cipher, else "PADDING_NONE"; 1, or the
    // parser's 0 for an unknown algorithm name.
    static int GetPaddingFromAlgorithm(const PString& algorithm, PString& padding);

    // -1 (nothing changed) unless padding is 1, 2 or 6, checksum 0, 1 or 6
    // and IV 0 or 6. The key type follows from the algorithm id where the id
    // implies one, else it stays. 1.
    int Initialize(unsigned char checksum, unsigned char iv, unsigned int algorithmId, unsigned char padding,
                   unsigned int exportFormat, unsigned int keyToken, const PString& label,
                   const PString& keyIdUid);
    // The same from names; the first parser failure is returned. An empty
    // export-format name gives format 0.
    int Initialize(const PString& checksum, const PString& iv, const PString& algorithm,
                   const PString& padding, const PString& exportFormat, const PString& keyToken,
                   const PString& label, const PString& keyIdUid);

    // -1 for a null pointer.
    int SetImportProperties(const CImportProperties* properties);
    int SetExportProperties(const CExportProperties* properties);
    int GetImportProperties(CImportProperties& properties) const;
    int GetExportProperties(CExportProperties& properties) const;

    int SetKeyType(int keyType);
    int GetKeyType(int& keyType) const;
    int SetExportFormat(unsigned int format);
    int GetExportFormat(unsigned int& format) const;
    int GetIsKeyToken(unsigned int& keyToken) const;
    int GetKeyLabel(PString& label) const;
    int GetKeyidUID(PString& keyIdUid) const;
    int GetAlgorithmId(unsigned int& id) const;
    int GetPaddingSettings(unsigned char& padding) const;
    int GetIvSettings(unsigned char& iv) const;
    int GetChecksumSettings(unsigned char& checksum) const;

    // "CHKNO", "CHKCRC" (1) or "CHKAPP" (6).
    PString ChecksumSetting() const;
    // "IVNO" or "IVSA" (6).
    PString IvSetting() const;
    // The key-type name; empty for a number outside the table.
    PString KeyType() const;

private:
    int m_i4KeyType = -1;
    CImportProperties m_clImport;
    CExportProperties m_clExport;
};

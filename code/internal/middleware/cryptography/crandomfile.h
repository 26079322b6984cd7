#pragma once

#include "cbaseobject.h"
#include "cbytebuffer.h"
#include "pstring.h"

// A random BLOB file: the random pool encrypted with AES-CBC (zero IV, block
// padding) under the HSM key that the label names. Big-endian, every item
// after its 32-bit length: cookie 0x00133C8F, the 16 characters
// "Jex BLOB FILE v1", the SHA-1 over label and data, the label, the data.
// Failures set the error text.
class CRandomFile : public CBaseObject
{
public:
    CRandomFile() = default;
    CRandomFile(const CRandomFile& other) = default;
    CRandomFile& operator=(const CRandomFile& other) = default;
    ~CRandomFile() override;

    // 1; -1 empty path or a zero length; -43 not a BLOB file or cut short;
    // -24 hash mismatch; the file routines' codes.
    int Load(const PString& path);
    // Writes a new file owner-only (written whole, then moved into place).
    // 1; -1 label or data not set; -5 a file exists at the path (it is
    // never replaced); the file or hash routines' codes.
    int Save(const PString& path);
    // SHA-1 over the label's characters, then the data.
    int CalculateHash(const PString& label, const CByteBuffer& data, CByteBuffer& hash);

    PString GetLabel() const { return m_sLabel; }
    void SetLabel(const PString& label) { m_sLabel = label; }
    CByteBuffer GetData() const { return m_clData; }
    void SetData(const CByteBuffer& data) { m_clData = data; }

private:
    PString m_sLabel;
    CByteBuffer m_clData;
};

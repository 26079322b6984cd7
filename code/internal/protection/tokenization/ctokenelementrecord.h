#pragma once

#include <list>

#include "cbytebuffer.h"
#include "cerror.h"
#include "ctokencodebookrecord.h"
#include "ctokenproperties.h"
#include "palgorithm.h"

// One token element: its properties, times, ids and stored codebooks. Reads
// and writes itself as the MSGPROC field list of the token files.
class CTokenElementRecord
{
public:
    CTokenElementRecord();
    CTokenElementRecord(const CTokenElementRecord& other) = default;
    CTokenElementRecord& operator=(const CTokenElementRecord& other) = default;
    virtual ~CTokenElementRecord();

    int GetId() const { return m_i4Id; }
    void SetId(int id) { m_i4Id = id; }
    long long GetCreatedTime() const { return m_i8CreatedTime; }
    void SetCreatedTime(long long t) { m_i8CreatedTime = t; }
    long long GetModifiedTime() const { return m_i8ModifiedTime; }
    void SetModifiedTime(long long t) { m_i8ModifiedTime = t; }
    int GetCurrentKeyId() const { return m_i4CurrentKeyId; }
    void SetCurrentKeyId(int id) { m_i4CurrentKeyId = id; }
    PString GetCurrentHexKey() const { return m_sCurrentHexKey; }
    void SetCurrentHexKey(const PString& key) { m_sCurrentHexKey = key; }
    PString GetDescription() const { return m_sDescription; }
    void SetDescription(const PString& text) { m_sDescription = text; }
    PString GetFormatLabel() const { return m_sFormatLabel; }
    void SetFormatLabel(const PString& label) { m_sFormatLabel = label; }
    PString GetLabel() const { return m_sLabel; }
    // Sets the label of the record and of its properties.
    void SetLabel(const PString& label);
    void SetIVName(const PString& name) { m_clProperties.SetIVName(name); }
    CTokenProperties GetProperties() const { return m_clProperties; }
    const CTokenProperties& Properties() const { return m_clProperties; }
    void SetProperties(const CTokenProperties& properties) { m_clProperties = properties; }
    std::list<CTokenCodeBookRecord> GetCodeBookRecords() const { return m_codeBookRecords; }
    void SetCodeBookRecords(const std::list<CTokenCodeBookRecord>& records) { m_codeBookRecords = records; }

    // Codebook-share bytes for one set of the element's tables; 1, or -1.
    int GetLookupTableMemorySize(int& size) const;
    // The 31-field list; the serialiser's result or the failing step's code.
    int Encode(CByteBuffer& out, CError& error) const;
    // Reads a field list of a token file of that version. 1; 0 for a body
    // without fields; the parser's code; -43 for a list that does not match
    // the layout (missing fields, wrong types, oversized texts or sets). The
    // record is changed only when the whole list was read.
    int Decode(CByteBuffer body, unsigned version);
    // Appends the ciphertext length (4 bytes, host order) and the ciphertext.
    int EncryptTokenElement(CByteBuffer plain, CByteBuffer& out, stP_KEY key);

private:
    int m_i4Id;
    PString m_sLabel;
    PString m_sFormatLabel;
    PString m_sDescription;
    CTokenProperties m_clProperties;
    long long m_i8CreatedTime;
    long long m_i8ModifiedTime;
    int m_i4CurrentKeyId;
    PString m_sCurrentHexKey;
    std::list<CTokenCodeBookRecord> m_codeBookRecords;
};

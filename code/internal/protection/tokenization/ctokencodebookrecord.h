#pragma once

#include "cbytebuffer.h"
#include "cerror.h"
#include "pstring.h"

// One codebook of a token element as stored apart: its file and keys.
class CTokenCodeBookRecord
{
public:
    CTokenCodeBookRecord();
    CTokenCodeBookRecord(const CTokenCodeBookRecord& other) = default;
    CTokenCodeBookRecord& operator=(const CTokenCodeBookRecord& other) = default;
    virtual ~CTokenCodeBookRecord();

    PString GetTokenElement() const { return m_sTokenElement; }
    void SetTokenElement(const PString& name) { m_sTokenElement = name; }
    unsigned GetKeyId() const { return m_ui4KeyId; }
    void SetKeyId(unsigned id) { m_ui4KeyId = id; }
    unsigned GetBookNo() const { return m_ui4BookNo; }
    void SetBookNo(unsigned n) { m_ui4BookNo = n; }
    PString GetPath() const { return m_sPath; }
    void SetPath(const PString& path) { m_sPath = path; }
    PString GetFileSignature() const { return m_sFileSignature; }
    void SetFileSignature(const PString& signature) { m_sFileSignature = signature; }
    PString GetMac() const { return m_sMac; }
    void SetMac(const PString& mac) { m_sMac = mac; }
    PString GetCurrentHexKey() const { return m_sCurrentHexKey; }
    void SetCurrentHexKey(const PString& key) { m_sCurrentHexKey = key; }
    PString GetOldHexKey() const { return m_sOldHexKey; }
    void SetOldHexKey(const PString& key) { m_sOldHexKey = key; }

    // MD5 over name, key id, book number (host order), path and signature, as
    // 32 upper-case hex digits; empty on failure.
    PString CalculateMac() const;
    // Appends the big-endian length and the serialised codebook of the file at
    // the path. The path must be relative and free of ".." (-1 otherwise).
    int Encode(CByteBuffer& out, CError& error);

private:
    PString m_sTokenElement;
    unsigned m_ui4KeyId;
    unsigned m_ui4BookNo;
    PString m_sPath;
    PString m_sFileSignature;
    PString m_sMac;
    PString m_sCurrentHexKey;
    PString m_sOldHexKey;
};

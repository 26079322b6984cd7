#pragma once

#include "cbytebuffer.h"
#include "cpt.h"
#include "pstring.h"

class CCryptoProvider;

// The provider's master key, under which data keys are wrapped. It is
// created at random and handed out as three shares (any two rebuild it), or
// exported in the provider's password-protected form and imported from it.
// The object owns its key handle: it is not copied, and the key is destroyed
// with the object. Results are the library's and the file functions'.
class CMasterKey
{
public:
    static constexpr unsigned int SHARE_SIZE = 128;

    CMasterKey();
    CMasterKey(const CMasterKey&) = delete;
    CMasterKey& operator=(const CMasterKey&) = delete;
    virtual ~CMasterKey();

    int GetKeyHandle(stCptKeyNode*& handle) const;
    // 0 without a key; otherwise the library's result, and the key is
    // forgotten once it is destroyed.
    int Destroy(const PString& label);

    // Splits the held key into three shares, appended to s1, s2 and s3.
    int CreateSplitKeys(CByteBuffer& s1, CByteBuffer& s2, CByteBuffer& s3) const;
    // Mode 0 makes a new key and appends its three shares (shareLength bytes
    // each); mode 1 rebuilds the key from the shares given (s3 may be empty).
    // -1 a null provider, a name over 63 characters or a share over 128
    // bytes; 0 a provider that is not open.
    int Create(CCryptoProvider* provider, unsigned short mode, const PString& name, unsigned int& shareLength,
               CByteBuffer& s1, CByteBuffer& s2, CByteBuffer& s3);
    // The key protected by a key derived from the two texts, into out's
    // storage (129 bytes from the software provider). -1 a null provider, 0
    // a provider that is not open, -16 a short output.
    int Export(CCryptoProvider* provider, const PString& text1, const PString& text2, CByteBuffer& out) const;
    // The reverse of Export; the imported key replaces a held one.
    int Import(CCryptoProvider* provider, const PString& text1, const PString& text2,
               const CByteBuffer& blob);

    // Files hold the raw bytes and are written owner-only and whole.
    int SaveToFile(const PString& path, CCryptoProvider* provider, const PString& text1,
                   const PString& text2) const;
    // Share i to path i, stopping at the first failure.
    static int SaveToFile(const PString paths[3], const CByteBuffer shares[3]);
    // The whole file into out's storage, count = its length. 1; -8 a missing
    // file; -16 a file longer than out's capacity (out empty); 0 a read error.
    static int LoadFromFile(const PString& path, CByteBuffer& out);
    // Rebuilds the key from any two of three share files; -8 when fewer than
    // two can be read or the first two cannot be read for another reason
    // than their absence.
    int LoadFromFile(CCryptoProvider* provider, const PString paths[3], CByteBuffer shares[3]);

private:
    // Takes a new key in place of a held one.
    void Adopt(stCptKeyNode* key);

    stCptKeyNode* m_pKey;
};

#pragma once

#include "cbytebuffer.h"
#include "ckeyproperties.h"
#include "cpt.h"
#include "pstring.h"

class CCryptoSession;
class CMasterKey;

// Owns one key of a crypto session: a secret (symmetric or HMAC) key in the
// private handle, or both halves of an RSA pair. Its settings come from
// CKeyProperties; RSA settings are split into a private and a public half.
// The object is used by one thread at a time with its session, is never
// copied and destroys its handles with itself. Results are the library's;
// -1 for a null session or master key where one is needed, 0 when a setting
// cannot be read from the properties.
class CCryptoKey
{
public:
    CCryptoKey();
    CCryptoKey(const CCryptoKey&) = delete;
    CCryptoKey& operator=(const CCryptoKey&) = delete;
    virtual ~CCryptoKey();

    int Initialize(CKeyProperties* properties);
    int Initialize(unsigned char checksum, unsigned char iv, unsigned int algorithm, unsigned char padding,
                   unsigned int exportFormat, unsigned int keyToken, const PString& label,
                   const PString& keyUid);
    int Initialize(const PString& checksum, const PString& iv, const PString& algorithm,
                   const PString& padding, const PString& exportFormat, const PString& keyToken,
                   const PString& label, const PString& keyUid);

    // A held private handle is destroyed first.
    int SetKey(CCryptoSession* session, const CByteBuffer& key);
    // A random key; variant 3 copies label and UID with their terminator
    // (at most 62 characters each).
    int Create(CCryptoSession* session, int variant);
    int CreatePair(CCryptoSession* session);
    // Derived from a password (method 92: PBKDF2 with HMAC-SHA1).
    int CreatePwdKey(CCryptoSession* session, const PString& salt, const PString& password,
                     unsigned int method, unsigned int iterations);
    // Initialize(properties), then unwraps the blob, under the master key
    // when one is given.
    int Import(CCryptoSession* session, CMasterKey* masterKey, CKeyProperties* properties,
               const CByteBuffer& blob);
    // The private key as a blob of the private properties' export format,
    // into blob's storage; the properties are copied out on success.
    int Export(CMasterKey* masterKey, CKeyProperties& properties, CByteBuffer& blob);
    // Both halves; the public one only when the private export succeeded and
    // a public handle is held.
    int Export(CMasterKey* masterKey, CKeyProperties& privateProperties, CByteBuffer& privateBlob,
               CKeyProperties& publicProperties, CByteBuffer& publicBlob);
    // Export, then the blob to the file, owner-only and whole.
    int SaveToFile(const PString& path, CMasterKey* masterKey);
    // The whole key file into buffer; -8 a missing file, -16 one longer than
    // the buffer's capacity.
    static int LoadFromFile(const PString& path, CByteBuffer& buffer);
    // 1 present, -8 missing.
    static int ValidKeyFile(const PString& path);
    // A stored token key by label and UID (1 to 63 characters each).
    int LoadKey(CCryptoSession* session, const PString& label, const PString& keyUid);
    // A token key's plaintext export; the library refuses the empty UID it
    // looks the key up with, so this gives -1.
    int GetKey(CCryptoSession* session, const PString& label, CByteBuffer& out);

    int SetExportFormat(unsigned int format);
    int GetPrivateKeyHandle(stCptKeyNode*& handle) const;
    int GetPublicKeyHandle(stCptKeyNode*& handle) const;
    int GetPrivateProperties(CKeyProperties& properties) const;
    int GetPublicProperties(CKeyProperties& properties) const;
    PString GetKekId() const { return m_sKekId; }
    int SetKekId(const PString& kekId);

    // Destroys whatever handles are held; they are forgotten whatever the
    // library says. 1.
    int Destroy(const PString& label);
    int DestroyPublicKey(const PString& label);

private:
    // The library's attribute record; 0 when a setting cannot be read.
    static int BuildAttributes(const CKeyProperties& properties, bool withUid, size_t maxText,
                               stCptKeyProps& attributes);
    static int ExportHandle(stCptKeyNode* handle, CMasterKey* masterKey, const CKeyProperties& properties,
                            const CKeyProperties& cipherProperties, CByteBuffer& blob);
    static int SessionHandle(CCryptoSession* session, stCptSsnNode*& handle);
    // The private attributes, then the session's handle.
    int Prepare(CCryptoSession* session, bool withUid, size_t maxText, stCptKeyProps& attributes,
                stCptSsnNode*& handle) const;
    void ReplacePrivate(stCptKeyNode* handle);

    stCptKeyNode* m_pPublic;
    stCptKeyNode* m_pPrivate;
    CKeyProperties m_clPublicProperties;
    CKeyProperties m_clPrivateProperties;
    PString m_sKekId;
};

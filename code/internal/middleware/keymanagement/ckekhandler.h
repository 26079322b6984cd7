#pragma once

#include <map>

#include "cbasekeyhandler.h"
#include "palgorithm.h"

// In-memory table of key-encryption keys by id tag. It has no plug-in: the
// session KEKs are made by the internal handler and stored here once at
// start-up, and only read afterwards.
class CKekHandler : public CBaseKeyHandler
{
public:
    enum eKekIdTag : int
    {
        ePasswordKek = 0,   // derived from a password by Initialize
        ePolicyInfoKek = 1, // protects the policy-info share
        ePolicyKek = 2,     // its scrambled form goes into the policy share
    };

    explicit CKekHandler(const PString& name);

    // Nothing to load, open or stop: 1.
    int Terminate() override;
    int Load() override;
    int UnLoad() override;
    int OpenSession(CKeySession& session, const PString& name, CError& error) override;
    int CloseSession(CKeySession& session, CError& error) override;
    // -9: KEKs are stored with SetKek, never made here.
    int CreateKey(const CKeySession& session, CKey& key, CError& error, unsigned char store) override;
    int GetKey(const CKeySession& session, CKey& key, CError& error) override;
    int SetKey(const CKeySession& session, CKey& key, CError& error) override;
    int DeleteKey(const CKeySession& session, CKey& key, CError& error) override;

    // Stores a copy under a new tag; -5 "KEK Id alredy exists!" for a tag in
    // use, whose record stays.
    int SetKek(eKekIdTag tag, const CKey& key, CError& error);
    // Assigns the stored record to key (its external key id stays); -45
    // "Failed to get the requested KEK!" for an absent tag.
    int GetKek(eKekIdTag tag, CKey& key, CError& error) const;
    // The record as a flat key structure; the first failure or 1.
    int GetKek(eKekIdTag tag, stP_KEY& key, CError& error) const;
    // Zero-fills out, then copies value, key id and settings. -16 "Key
    // buffer too small!" for a value above 256 bytes (out stays zero).
    int ToKeyStruct(const CKey& key, stP_KEY& out, CError& error) const;
    // Stores under tag 0, replacing what is there, a key derived with
    // PBKDF2-HMAC-SHA1 (32,000 iterations, 36 bytes) from the password with
    // the salt. The derivation's code on failure.
    int Initialize(const PString& salt, const PString& password);

private:
    std::map<int, CKey> m_keks;
};

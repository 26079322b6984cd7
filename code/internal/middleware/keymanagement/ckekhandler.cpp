/*
 * Keeps key-encryption keys in a map by tag and hands out copies, either as CKey or as the flat
 * stP_KEY. Entries come from SetKek, which refuses a tag in use, or from Initialize, which derives
 * the password key and overwrites its entry. A tag must be filled in one of these ways before
 * GetKek can find it. The inherited session and module calls just succeed, and the inherited key
 * calls are refused.
 */
#include "ckekhandler.h"

#include <openssl/crypto.h>

#include <cstring>

#include "creturncode.h"
#include "pdigest.h"

// The null store makes the inherited ChangeKeyState end in the "No key store attached!" error.
CKekHandler::CKekHandler(const PString& name) : CBaseKeyHandler(nullptr, name) {}

int CKekHandler::Terminate()
{
    return RC_SUCCESS;
}

int CKekHandler::Load()
{
    return RC_SUCCESS;
}

int CKekHandler::UnLoad()
{
    return RC_SUCCESS;
}

int CKekHandler::OpenSession(CKeySession&, const PString&, CError&)
{
    return RC_SUCCESS;
}

int CKekHandler::CloseSession(CKeySession&, CError&)
{
    return RC_SUCCESS;
}

int CKekHandler::CreateKey(const CKeySession&, CKey&, CError&, unsigned char)
{
    return RC_NOT_SUPPORTED;
}

int CKekHandler::GetKey(const CKeySession&, CKey&, CError&)
{
    return RC_NOT_SUPPORTED;
}

int CKekHandler::SetKey(const CKeySession&, CKey&, CError&)
{
    return RC_NOT_SUPPORTED;
}

int CKekHandler::DeleteKey(const CKeySession&, CKey&, CError&)
{
    return RC_NOT_SUPPORTED;
}

int CKekHandler::SetKek(eKekIdTag tag, const CKey& key, CError& error)
{
    // emplace alone would also keep the existing record, but without telling the caller that the
    // new key was dropped.
    if (m_keks.count(tag) != 0)
    {
        error.SetMessage(CError::eKeyHandler, PString("KEK Id alredy exists!"));
        error.SetReturnCode(RC_ALREADY_EXISTS);
        return RC_ALREADY_EXISTS;
    }
    m_keks.emplace(tag, key);
    return RC_SUCCESS;
}

int CKekHandler::GetKek(eKekIdTag tag, CKey& key, CError& error) const
{
    const auto found = m_keks.find(tag);
    if (found == m_keks.end())
    {
        error.SetMessage(CError::eKeyHandler, PString("Failed to get the requested KEK!"));
        error.SetReturnCode(RC_NOT_DEFINED);
        return RC_NOT_DEFINED;
    }
    key = found->second;
    return RC_SUCCESS;
}

// With an absent tag, key is left untouched; with a value that is too long, it comes back zeroed.
int CKekHandler::GetKek(eKekIdTag tag, stP_KEY& key, CError& error) const
{
    CKey record;
    const int rc = GetKek(tag, record, error);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    return ToKeyStruct(record, key, error);
}

int CKekHandler::ToKeyStruct(const CKey& key, stP_KEY& out, CError& error) const
{
    // Comes before the size check so that a refused value leaves no old key material in out.
    memset(&out, 0, sizeof(out));
    CByteBuffer value;
    key.GetKeyValue(value);
    const unsigned int count = value.GetCount();
    int rc = RC_SUCCESS;
    // A value that exactly fills the array is accepted: 256 bytes pass, 257 do not. The refusal
    // sets rc instead of returning, so the local copy is still wiped below.
    if (count > sizeof(out.m_key.m_abData))
    {
        error.SetMessage(CError::eKeyHandler, PString("Key buffer too small!"));
        error.SetReturnCode(RC_BUFFER_TOO_SMALL);
        rc = RC_BUFFER_TOO_SMALL;
    }
    else
    {
        // An empty value may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (count > 0)
        {
            memcpy(out.m_key.m_abData, value.GetData(), count);
        }
        out.m_key.m_ui4Length = count;
        int id = 0;
        key.GetKeyId(id);
        out.m_ui4KeyId = static_cast<uint32_t>(id);
        key.GetAlgorithm(out.m_eAlgorithm);
        key.GetIV(out.m_eIvType);
        key.GetCheckSum(out.m_eChecksumType);
        key.GetPadding(out.m_ePaddingType);
    }
    if (value.GetData() != nullptr)
    {
        OPENSSL_cleanse(value.GetData(), value.GetCapacity());
    }
    return rc;
}

int CKekHandler::Initialize(const PString& salt, const PString& password)
{
    stP_BLOB derived = {};
    stP_RETURNINFO info = {};
    // Both strings go in without a length, so a zero byte inside the salt or password ends it
    // there.
    const int rc = P_PKCS5GetKey(salt.c_str(), password.c_str(), &derived, &info);
    if (rc != RC_SUCCESS)
    {
        // The derivation may have written part of its output before failing, so the structure is
        // wiped on this path too.
        OPENSSL_cleanse(&derived, sizeof(derived));
        return rc;
    }
    CKey record;
    record.SetAlgorithm(QID_AES256_CBC);
    record.SetCheckSum(CHECKSUM_NONE);
    record.SetIV(IV_NONE);
    record.SetPadding(PADDING_PKCS5);
    CByteBuffer value(derived.m_abData, derived.m_ui4Length);
    record.SetKeyValue(value);
    OPENSSL_cleanse(value.GetData(), value.GetCapacity());
    OPENSSL_cleanse(&derived, sizeof(derived));
    // Assignment replaces an earlier entry, so Initialize can be repeated with another password. A
    // later SetKek for this tag is refused, though.
    m_keks[ePasswordKek] = record;
    return RC_SUCCESS;
}

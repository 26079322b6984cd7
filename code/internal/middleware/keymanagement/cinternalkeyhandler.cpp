/*
 * Creates keys through the plug-in and leaves reading, saving and removing them to the key store.
 * Load and OpenSession have to come before CreateKey unless the record's algorithm is QID_NONE,
 * which needs no module. CreateKey collects id and value in locals, fills the record from them and
 * hands it to the optional store step. The other key operations ignore the session.
 */
#include "cinternalkeyhandler.h"

#include <openssl/crypto.h>

#include "creturncode.h"
#include "ctime.h"

CInternalKeyHandler::CInternalKeyHandler(CBaseKeyStore* store, const PString& name)
    : CBaseKeyHandler(store, name)
{
}

CInternalKeyHandler::~CInternalKeyHandler()
{
    UnLoadModule();
}

int CInternalKeyHandler::Terminate()
{
    return RC_SUCCESS;
}

int CInternalKeyHandler::Load()
{
    return LoadModule(PString(m_pszModulePath));
}

int CInternalKeyHandler::UnLoad()
{
    return UnLoadModule();
}

int CInternalKeyHandler::OpenSession(CKeySession& session, const PString& name, CError& error)
{
    return OpenModuleSession(session, name, error);
}

int CInternalKeyHandler::CloseSession(CKeySession& session, CError& error)
{
    return CloseModuleSession(session, error);
}

int CInternalKeyHandler::CreateKey(const CKeySession& session, CKey& key, CError& error, unsigned char store)
{
    eP_CRYPTO_ALGORITHM algorithm = QID_NONE;
    key.GetAlgorithm(algorithm);
    PString keyId;
    CByteBuffer value;
    if (algorithm == QID_NONE)
    {
        keyId = "0";
        value.Add(static_cast<unsigned char>(0));
    }
    else
    {
        // With false the record's external key id is not sent; the plug-in gets an empty id
        // buffer, and what it returns replaces the id in the record.
        const int rc = CreateModuleKey(session, key, false, keyId, value, error);
        if (rc != RC_SUCCESS)
        {
            return rc;
        }
    }
    key.SetKeyCreationTime(PString(CTime::GetCurrentTime()));
    key.SetKeyActivationTime(PString("0"));
    key.SetKeyModificationTime(PString("0"));
    // Counted in bytes of the value received: a 32-byte key gives 32.
    key.SetKeyLength(static_cast<int>(value.GetCount()));
    key.SetDEKeyId(1);
    key.SetExternalKeyId(keyId);
    key.SetKeyValue(value);
    key.SetKeySourceIdInternal();
    // Has to follow the last use of value, since the length and the record are both filled from
    // it.
    OPENSSL_cleanse(value.GetData(), value.GetCapacity());
    return StoreCreatedKey(key, error, store);
}

int CInternalKeyHandler::GetKey(const CKeySession&, CKey& key, CError& error)
{
    return m_pKeyStore != nullptr ? m_pKeyStore->ReadKeyRecord(key, error) : NoKeyStore(error);
}

int CInternalKeyHandler::SetKey(const CKeySession&, CKey& key, CError& error)
{
    return m_pKeyStore != nullptr ? m_pKeyStore->SaveKeyRecord(key, error) : NoKeyStore(error);
}

int CInternalKeyHandler::DeleteKey(const CKeySession&, CKey& key, CError& error)
{
    return m_pKeyStore != nullptr ? m_pKeyStore->RemoveKeyRecord(key, error) : NoKeyStore(error);
}

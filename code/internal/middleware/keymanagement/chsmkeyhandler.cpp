/*
 * Moves keys between CKey records and the plug-in, with the key store as an optional second place.
 * Load and OpenSession must succeed before the key calls, which use the shared module table and
 * the session handle. CreateKey and GetKey take the value from the plug-in first and turn to the
 * store afterwards, and SetKey writes in that order too. DeleteKey works on the store alone. Local
 * copies of key values are wiped once used.
 */
#include "chsmkeyhandler.h"

#include <openssl/crypto.h>

#include "creturncode.h"

CHsmKeyHandler::CHsmKeyHandler(CBaseKeyStore* store, const PString& name, const PString& modulePath)
    : CBaseKeyHandler(store, name), m_sModulePath(modulePath)
{
}

CHsmKeyHandler::~CHsmKeyHandler()
{
    UnLoadModule();
}

int CHsmKeyHandler::Terminate()
{
    return RC_SUCCESS;
}

int CHsmKeyHandler::Load()
{
    return LoadModule(m_sModulePath);
}

int CHsmKeyHandler::UnLoad()
{
    return UnLoadModule();
}

int CHsmKeyHandler::OpenSession(CKeySession& session, const PString& name, CError& error)
{
    return OpenModuleSession(session, name, error);
}

int CHsmKeyHandler::CloseSession(CKeySession& session, CError& error)
{
    return CloseModuleSession(session, error);
}

int CHsmKeyHandler::CreateKey(const CKeySession& session, CKey& key, CError& error, unsigned char store)
{
    PString keyId;
    CByteBuffer value;
    const int rc = CreateModuleKey(session, key, true, keyId, value, error);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    // Reached only after the plug-in succeeded, so a failed creation leaves the record unchanged.
    key.SetExternalKeyId(keyId);
    key.SetKeyValue(value);
    key.SetKeySourceIdHSM();
    if (value.GetData() != nullptr)
    {
        // Wipes the capacity rather than the count, so bytes beyond the current content are
        // cleared as well.
        OPENSSL_cleanse(value.GetData(), value.GetCapacity());
    }
    // If saving fails, its code is returned although the plug-in has made the key and the record
    // already holds it.
    return StoreCreatedKey(key, error, store);
}

int CHsmKeyHandler::GetKey(const CKeySession& session, CKey& key, CError& error)
{
    CByteBuffer value;
    int rc = GetModuleKey(session, key, value, error);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    if (m_pKeyStore != nullptr)
    {
        // The result is kept rather than returned at once: even when the read fails, the record
        // still receives the plug-in's value and the local copy is wiped.
        rc = m_pKeyStore->ReadKeyRecord(key, error);
    }
    // The plug-in's value wins over whatever the store read.
    key.SetKeyValue(value);
    if (value.GetData() != nullptr)
    {
        OPENSSL_cleanse(value.GetData(), value.GetCapacity());
    }
    return rc;
}

int CHsmKeyHandler::SetKey(const CKeySession& session, CKey& key, CError& error)
{
    const PString external = key.GetExternalKeyId();
    CByteBuffer value;
    key.GetKeyValue(value);
    // The plug-in goes first. If it refuses, the store is not touched; if the store fails
    // afterwards, the plug-in already has the new value.
    const int rc = keyKMISetKey(m_pModule, session.GetHandle(), external.c_str(), external.size(),
                                value.GetData(), value.GetCount());
    if (value.GetData() != nullptr)
    {
        OPENSSL_cleanse(value.GetData(), value.GetCapacity());
    }
    if (rc != RC_SUCCESS)
    {
        error.SetMessage(CError::eKeyHandler, PString("Set key in KMI failed!"));
        error.SetReturnCode(rc);
        return rc;
    }
    return m_pKeyStore != nullptr ? m_pKeyStore->SaveKeyRecord(key, error) : RC_SUCCESS;
}

int CHsmKeyHandler::DeleteKey(const CKeySession&, CKey& key, CError& error)
{
    return m_pKeyStore != nullptr ? m_pKeyStore->RemoveKeyRecord(key, error) : NoKeyStore(error);
}

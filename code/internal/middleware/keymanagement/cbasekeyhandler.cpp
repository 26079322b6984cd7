/*
 * Wraps the key-management plug-in calls that the concrete handlers share, adding buffers, result
 * checks and error texts. LoadModule fills m_pModule, OpenModuleSession puts a handle into the
 * CKeySession, and CreateModuleKey and GetModuleKey then need both, so the calls must come in that
 * order. Key bytes arrive in zeroed fixed-size buffers, are checked, and are copied into the
 * caller's CByteBuffer. Both key calls take the record as const, so moving the result into it is
 * left to the derived handler.
 */
#include "cbasekeyhandler.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

#include "creturncode.h"

namespace
{
// The 512-byte buffers handed to the plug-in, wiped when they go.
struct stModuleBuffers
{
    char keyId[KMI_BUFFER_SIZE];
    unsigned char key[KMI_BUFFER_SIZE];

    // Zeroing makes keyId an empty C string when CreateModuleKey passes no id, and gives the
    // terminator check a defined buffer even if the plug-in writes nothing.
    stModuleBuffers() { memset(this, 0, sizeof(*this)); }
    stModuleBuffers(const stModuleBuffers&) = delete;
    stModuleBuffers& operator=(const stModuleBuffers&) = delete;
    ~stModuleBuffers() { OPENSSL_cleanse(this, sizeof(*this)); }
};

// Hands rc back so that a caller can record the failure and return in one statement.
int keyFailure(CError& error, const char* text, int rc)
{
    error.SetMessage(CError::eKeyHandler, PString(text));
    error.SetReturnCode(rc);
    return rc;
}
} // namespace

CBaseKeyHandler::CBaseKeyHandler(CBaseKeyStore* store, const PString& name)
    : m_pKeyStore(store), m_sName(name)
{
}

CBaseKeyHandler::~CBaseKeyHandler()
{
    // Does nothing if a derived destructor has already unloaded the plug-in, because the pointer
    // is null by then.
    UnLoadModule();
}

int CBaseKeyHandler::GetName(PString& name) const
{
    name = m_sName;
    return 1;
}

int CBaseKeyHandler::ChangeKeyState(std::vector<int> states, CError& error)
{
    if (m_pKeyStore == nullptr)
    {
        return NoKeyStore(error);
    }
    return m_pKeyStore->ChangeKeyRecordStates(states, error);
}

int CBaseKeyHandler::LoadModule(const PString& path)
{
    stP_RETURNINFO info = {};
    const int rc = keyKMILoad(&m_pModule, path.c_str(), &info);
    if (rc != RC_SUCCESS)
    {
        SetErrorInfo(info);
        m_clError.SetReturnCode(rc);
    }
    return rc;
}

int CBaseKeyHandler::UnLoadModule()
{
    if (m_pModule == nullptr)
    {
        return RC_SUCCESS;
    }
    stP_RETURNINFO info = {};
    const int rc = keyKMIUnLoad(&m_pModule, &info);
    // Nulled even when the unload failed, so a later call, such as the one from the destructor,
    // returns success at once and does not unload the same module twice.
    m_pModule = nullptr;
    if (rc != RC_SUCCESS)
    {
        SetErrorInfo(info);
        m_clError.SetReturnCode(rc);
    }
    return rc;
}

int CBaseKeyHandler::OpenModuleSession(CKeySession& session, const PString& name, CError& error)
{
    const int rc = keyKMIOpenSession(m_pModule, name.c_str(), name.size(), session.GetHandleAddress());
    if (rc != RC_SUCCESS)
    {
        error.SetMessage(CError::eKeyHandler, PString("Open session for KMI failed!"));
        error.SetReturnCode(rc);
    }
    return rc;
}

int CBaseKeyHandler::CloseModuleSession(CKeySession& session, CError& error)
{
    const int rc = keyKMICloseSession(m_pModule, session.GetHandleAddress());
    if (rc != RC_SUCCESS)
    {
        error.SetMessage(CError::eKeyHandler, PString("Close session for KMI failed!"));
        error.SetReturnCode(rc);
    }
    return rc;
}

int CBaseKeyHandler::NoKeyStore(CError& error) const
{
    error.SetMessage(CError::eKeyHandler, PString("No key store attached!"));
    error.SetReturnCode(RC_NOT_INITIALIZED);
    return RC_NOT_INITIALIZED;
}

// A result of 1 does not prove that the key was persisted: it also comes back when store is 0 or
// no key store is attached.
int CBaseKeyHandler::StoreCreatedKey(CKey& key, CError& error, unsigned char store)
{
    if (store != 0 && m_pKeyStore != nullptr)
    {
        return m_pKeyStore->SaveKeyRecord(key, error);
    }
    return RC_SUCCESS;
}

// Outputs are assigned only after the plug-in's result has passed the checks, so a failing plug-in
// call leaves keyId and value as they were.
int CBaseKeyHandler::CreateModuleKey(const CKeySession& session, const CKey& key, bool passKeyId,
                                     PString& keyId, CByteBuffer& value, CError& error)
{
    eP_CRYPTO_ALGORITHM algorithm = QID_NONE;
    eP_IV_TYPE iv = IV_NONE;
    eP_CHECKSUM_TYPE checksum = CHECKSUM_NONE;
    eP_PADDING_TYPE padding = PADDING_NONE;
    key.GetAlgorithm(algorithm);
    key.GetIV(iv);
    key.GetCheckSum(checksum);
    key.GetPadding(padding);
    stModuleBuffers buffers;
    const char* text3 = "";
    uint32_t length3 = 0;
    if (passKeyId)
    {
        const PString external = key.GetExternalKeyId();
        // Copies at most 511 bytes, which leaves the zeroed last byte as terminator: a 600-byte id
        // is cut to its first 511.
        memcpy(buffers.keyId, external.c_str(), std::min<size_t>(external.size(), KMI_BUFFER_SIZE - 1));
        // The third text is the same memory as the key-id buffer, which also receives the returned
        // id. Its length is given as the full 512 bytes, not the length of the id.
        text3 = buffers.keyId;
        length3 = KMI_BUFFER_SIZE;
    }
    uint32_t length = 0;
    int rc = keyKMICreateKey(m_pModule, session.GetHandle(), static_cast<uint32_t>(algorithm),
                             static_cast<uint32_t>(iv), static_cast<uint32_t>(checksum),
                             static_cast<uint32_t>(padding), buffers.keyId, KMI_BUFFER_SIZE, "", 0, "", 0,
                             text3, length3, buffers.key, KMI_BUFFER_SIZE, &length);
    // What the plug-in reports is checked against the buffers it was given.
    if (rc == RC_SUCCESS &&
        (length > KMI_BUFFER_SIZE || memchr(buffers.keyId, 0, KMI_BUFFER_SIZE) == nullptr))
    {
        rc = RC_BUFFER_TOO_SMALL;
    }
    if (rc != RC_SUCCESS)
    {
        return keyFailure(error, "Create key in KMI failed!", rc);
    }
    keyId = buffers.keyId;
    // Add appends, so old content has to go first. A reported length of 0 counts as success and
    // leaves value empty.
    value.Clear();
    if (length > 0)
    {
        rc = value.Add(buffers.key, length);
    }
    return rc == RC_SUCCESS ? RC_SUCCESS : keyFailure(error, "Create key in KMI failed!", rc);
}

int CBaseKeyHandler::GetModuleKey(const CKeySession& session, const CKey& key, CByteBuffer& value,
                                  CError& error)
{
    const PString external = key.GetExternalKeyId();
    stModuleBuffers buffers;
    uint32_t length = 0;
    // The id goes in directly with its real length, without the 511-byte cut of CreateModuleKey.
    int rc = keyKMIGetKey(m_pModule, session.GetHandle(), external.c_str(), external.size(), "", 0, "", 0, "",
                          0, buffers.key, KMI_BUFFER_SIZE, &length);
    if (rc == RC_SUCCESS && length > KMI_BUFFER_SIZE)
    {
        rc = RC_BUFFER_TOO_SMALL;
    }
    if (rc != RC_SUCCESS)
    {
        return keyFailure(error, "Get key in KMI failed!", rc);
    }
    value.Clear();
    if (length > 0)
    {
        rc = value.Add(buffers.key, length);
    }
    return rc == RC_SUCCESS ? RC_SUCCESS : keyFailure(error, "Get key in KMI failed!", rc);
}

#pragma once

#include <vector>

#include "cbasehandler.h"
#include "cbasekeystore.h"
#include "cerror.h"
#include "ckey.h"
#include "ckeysession.h"
#include "keykmi.h"
#include "pstring.h"

// Common interface of the named key handlers that create and keep keys,
// most of them through a key-management plug-in. Failures of key
// operations go to the caller's error (class 900); load and unload
// failures to the handler's own error (class 1200).
class CBaseKeyHandler : public CBaseHandler
{
public:
    CBaseKeyHandler(CBaseKeyStore* store, const PString& name);
    CBaseKeyHandler(const CBaseKeyHandler&) = delete;
    CBaseKeyHandler& operator=(const CBaseKeyHandler&) = delete;
    // Unloads a plug-in that is still loaded.
    ~CBaseKeyHandler() override;

    int Terminate() override = 0;
    virtual int Load() = 0;
    virtual int UnLoad() = 0;
    virtual int OpenSession(CKeySession& session, const PString& name, CError& error) = 0;
    virtual int CloseSession(CKeySession& session, CError& error) = 0;
    virtual int CreateKey(const CKeySession& session, CKey& key, CError& error, unsigned char store) = 0;
    virtual int GetKey(const CKeySession& session, CKey& key, CError& error) = 0;
    virtual int SetKey(const CKeySession& session, CKey& key, CError& error) = 0;
    virtual int DeleteKey(const CKeySession& session, CKey& key, CError& error) = 0;

    virtual int GetName(PString& name) const;
    // The key store's ChangeKeyRecordStates; -46 without a key store.
    virtual int ChangeKeyState(std::vector<int> states, CError& error);

protected:
    // Plug-in plumbing shared by the handlers that have one.
    int LoadModule(const PString& path);
    int UnLoadModule();
    int OpenModuleSession(CKeySession& session, const PString& name, CError& error);
    int CloseModuleSession(CKeySession& session, CError& error);
    // kmiCreateKey with the record's settings and 512-byte buffers; with
    // passKeyId the record's external key id goes in as the key-id buffer
    // and as the third text. Failures set "Create key in KMI failed!".
    int CreateModuleKey(const CKeySession& session, const CKey& key, bool passKeyId, PString& keyId,
                        CByteBuffer& value, CError& error);
    // kmiGetKey of the record's external key id; "Get key in KMI failed!".
    int GetModuleKey(const CKeySession& session, const CKey& key, CByteBuffer& value, CError& error);
    // -46 with a class-900 text when no key store is attached.
    int NoKeyStore(CError& error) const;
    // The store's SaveKeyRecord when asked to and a store is attached, else 1.
    int StoreCreatedKey(CKey& key, CError& error, unsigned char store);

    CBaseKeyStore* m_pKeyStore;
    PString m_sName;
    stKMI_MODULE* m_pModule = nullptr;
};

#pragma once

#include "cbasekeyhandler.h"

// Creates keys through the internal key-management plug-in, the module
// "./keyinternal.plm" of the working directory.
class CInternalKeyHandler : public CBaseKeyHandler
{
public:
    static constexpr const char* m_pszModulePath = "./keyinternal.plm";

    CInternalKeyHandler(CBaseKeyStore* store, const PString& name);
    ~CInternalKeyHandler() override;

    int Terminate() override;
    // The loader's code; its text becomes the handler's error.
    int Load() override;
    int UnLoad() override;
    // "Open session for KMI failed!" / "Close session for KMI failed!".
    int OpenSession(CKeySession& session, const PString& name, CError& error) override;
    int CloseSession(CKeySession& session, CError& error) override;
    // Algorithm 0 makes no plug-in call and gives a one-byte zero value under
    // the key id "0". Otherwise the plug-in's key fills the record (source
    // internal, data-element key id 1, creation time now). With store set
    // and a key store attached, the store's result.
    int CreateKey(const CKeySession& session, CKey& key, CError& error, unsigned char store) override;
    // The key store's results; -46 without one.
    int GetKey(const CKeySession& session, CKey& key, CError& error) override;
    int SetKey(const CKeySession& session, CKey& key, CError& error) override;
    int DeleteKey(const CKeySession& session, CKey& key, CError& error) override;
};

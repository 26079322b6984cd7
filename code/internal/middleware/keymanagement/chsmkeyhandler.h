#pragma once

#include "cbasekeyhandler.h"

// Creates, fetches and stores keys through an HSM key-management plug-in
// whose path comes from configuration.
class CHsmKeyHandler : public CBaseKeyHandler
{
public:
    CHsmKeyHandler(CBaseKeyStore* store, const PString& name, const PString& modulePath);
    ~CHsmKeyHandler() override;

    int Terminate() override;
    int Load() override;
    int UnLoad() override;
    int OpenSession(CKeySession& session, const PString& name, CError& error) override;
    int CloseSession(CKeySession& session, CError& error) override;
    // The record's external key id goes to the plug-in; the returned id,
    // value and source HSM come back. Store step as for the internal handler.
    int CreateKey(const CKeySession& session, CKey& key, CError& error, unsigned char store) override;
    // Fetches the value of the record's external key id; with a key store
    // attached the record is then read from it and its result returned.
    int GetKey(const CKeySession& session, CKey& key, CError& error) override;
    // Stores the value under the external key id; then the key store's
    // result when one is attached.
    int SetKey(const CKeySession& session, CKey& key, CError& error) override;
    // The key store's result; -46 without one (the plug-in cannot delete).
    int DeleteKey(const CKeySession& session, CKey& key, CError& error) override;

    PString GetModulePath() const { return m_sModulePath; }

private:
    PString m_sModulePath;
};

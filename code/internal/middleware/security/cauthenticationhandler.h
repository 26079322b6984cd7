#pragma once

#include "cbasehandler.h"
#include "pstring.h"

// Wraps one authentication plug-in for one login attempt: loads the module,
// opens a plug-in session with the server's configuration file name, checks
// a password and lists the user's roles one per call. Failing plug-in calls
// leave their text as the handler's error (class 1200).
//
// Calls on a handler without module or session return 0 and leave the error
// unchanged; otherwise the plug-in's (or loader's) result is returned.
class CAuthenticationHandler : public CBaseHandler
{
public:
    CAuthenticationHandler();
    CAuthenticationHandler(const CAuthenticationHandler&) = delete;
    CAuthenticationHandler& operator=(const CAuthenticationHandler&) = delete;
    // Closes the session and unloads the module.
    ~CAuthenticationHandler() override;

    int Terminate() override;
    // Unloads a module loaded before. 1 when the module loaded and its
    // session opened; a module whose "authopen" failed stays loaded.
    virtual int Initialize(const PString& modulePath, const PString& configurationName);
    // 1 always.
    virtual int UnLoad();

    int Verify(const PString& user, const PString& password);
    // Fills buffer with the next role name of the user (empty after the last).
    int GetRolesForUser(const PString& user, char* buffer, int size);
    int ChangePassword(const PString& user, const PString& first, const PString& second);

private:
    void* m_pModuleBlock;
    void* m_pSession;
};

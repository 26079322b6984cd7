#pragma once

#include "chttpinterface.h"

// The HTTP transport over TLS: the client trusts the CA file and presents
// the client certificate, whose key the password unlocks. The user name
// travels with the credentials but is not used here.
class CHttpsInterface : public CHttpInterface
{
public:
    CHttpsInterface(const PString& url, const PString& caFile, const PString& certificateFile,
                    const PString& keyFile, const PString& user, const PString& password);
    ~CHttpsInterface() override;

protected:
    CHttpClient* MakeClient() override;

private:
    PString m_sCaFile;
    PString m_sCertificateFile;
    PString m_sKeyFile;
    PString m_sUser;
    PString m_sPassword;
};

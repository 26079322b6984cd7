/*
 * Gives the HTTP transport a client built with the CA file, certificate, key and password; the
 * base class's Create calls the MakeClient override, and sending and receiving stay in the base.
 */
#include "chttpsinterface.h"

#include <new>

CHttpsInterface::CHttpsInterface(const PString& url, const PString& caFile, const PString& certificateFile,
                                 const PString& keyFile, const PString& user, const PString& password)
    : CHttpInterface(url), m_sCaFile(caFile), m_sCertificateFile(certificateFile), m_sKeyFile(keyFile),
      m_sUser(user), m_sPassword(password)
{
}

CHttpsInterface::~CHttpsInterface()
{
    // Overwrites the characters before the member's own destructor runs.
    for (unsigned int i = 0; i < m_sPassword.size(); ++i)
    {
        m_sPassword[static_cast<int>(i)] = '\0';
    }
}

CHttpClient* CHttpsInterface::MakeClient()
{
    return new (std::nothrow) CHttpClient(m_sCaFile, m_sCertificateFile, m_sKeyFile, m_sPassword);
}

#pragma once

#include "pstring.h"

// The request paths the node learns at registration, relative to the
// server's base URL. An empty path is one not yet learned. The download and
// key paths end in exactly one "/", so a file name or key UID can follow.
// No lock of its own: the web manager guards its one instance.
class CDeploymentUri
{
public:
    CDeploymentUri() = default;
    CDeploymentUri(const CDeploymentUri& other) = default;
    CDeploymentUri& operator=(const CDeploymentUri& other) = default;
    virtual ~CDeploymentUri() = default;

    void SetDownloadUri(const PString& path);
    void SetStatusUri(const PString& path);
    void SetKeyUri(const PString& path);
    void SetMeteringUri(const PString& path);
    PString GetDownloadUri() const { return m_sDownload; }
    PString GetStatusUri() const { return m_sStatus; }
    PString GetKeyUri() const { return m_sKey; }
    PString GeMeteringUri() const { return m_sMetering; }

    // Forgets the download, status and key paths; the metering path stays.
    void Clear();

    // Every "/" removed from the front, from the end, and one appended.
    static PString TrimLeading(const PString& path);
    static PString TrimTrailing(const PString& path);

private:
    PString m_sDownload;
    PString m_sStatus;
    PString m_sKey;
    PString m_sMetering;
};

/*
 * Brings the slashes of server paths into the form that later joining needs, then stores them.
 */
#include "cdeploymenturi.h"

PString CDeploymentUri::TrimLeading(const PString& path)
{
    unsigned int begin = 0;
    while (begin < path.size() && path[static_cast<int>(begin)] == '/')
    {
        ++begin;
    }
    return path.substr(begin, -1);
}

PString CDeploymentUri::TrimTrailing(const PString& path)
{
    unsigned int end = path.size();
    while (end > 0 && path[static_cast<int>(end - 1)] == '/')
    {
        --end;
    }
    return path.substr(0, static_cast<int>(end));
}

void CDeploymentUri::SetDownloadUri(const PString& path)
{
    // Trimming before appending leaves one slash however many came in: "//a/b//" becomes "a/b/".
    m_sDownload = TrimTrailing(TrimLeading(path)) + PString("/");
}

void CDeploymentUri::SetStatusUri(const PString& path)
{
    m_sStatus = TrimLeading(path);
}

void CDeploymentUri::SetKeyUri(const PString& path)
{
    // Leading slashes are kept here, unlike in the download path.
    m_sKey = TrimTrailing(path) + PString("/");
}

void CDeploymentUri::SetMeteringUri(const PString& path)
{
    m_sMetering = TrimLeading(path);
}

void CDeploymentUri::Clear()
{
    m_sDownload = PString();
    m_sStatus = PString();
    m_sKey = PString();
}

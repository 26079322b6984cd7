/*
 * Joins and splits paths at '/' and hands directory work to the P_ functions. Both listings run
 * through listEntries, which picks entries by their not-regular flag: 0 for ListFiles, 1 for
 * ListDirectories.
 */
#include "cfilesystem.h"

#include <cstring>

#include "creturncode.h"
#include "pfile.h"

const PString CFileSystem::m_tsPathSeparator("/");

namespace
{
// Names of the entries whose not-regular flag matches, filtered by text.
int listEntries(const PString& directory, std::deque<PString>& names, unsigned int notRegular,
                const char* filter)
{
    names.clear();
    // Starts with a count of zero, so the loop does nothing if the call fails without filling the
    // list.
    stP_FILELIST list = {0, nullptr};
    const int rc = P_getFileList(directory.c_str(), &list);
    for (unsigned int i = 0; i < list.m_ui4Count; ++i)
    {
        const stP_FILEENTRY& entry = list.m_pEntries[i];
        // An empty filter lets every name through. Any other is a case-sensitive substring, not a
        // wildcard: "log" also matches "catalog.txt".
        if (entry.m_ui4NotRegularFile == notRegular &&
            (filter[0] == 0 || strstr(entry.m_szName, filter) != nullptr))
        {
            names.push_back(PString(entry.m_szName));
        }
    }
    P_getFileListFree(&list);
    return rc;
}
} // namespace

PString CFileSystem::ConstructPath(const PString& directory, const PString& name)
{
    if (directory.size() == 0)
    {
        return name;
    }
    PString path(directory);
    // Slashes on both sides of the joint are removed and one is put back: "a/" and "/b" give
    // "a/b".
    path.TrimRight('/');
    path += m_tsPathSeparator;
    const char* rest = name.c_str();
    while (*rest == '/')
    {
        ++rest;
    }
    path += PString(rest);
    return path;
}

int CFileSystem::GetDirectoryFromPath(const PString& path, PString& directory, PString& name)
{
    // The last slash goes to neither part: "a/b/c" gives "a/b" and "c". Without a slash the
    // directory is empty, which ConstructPath turns back into the bare name.
    const int slash = path.find_last_of('/');
    if (slash == PString::npos)
    {
        directory = PString();
        name = path;
    }
    else
    {
        directory = path.substr(0, slash);
        name = path.substr(static_cast<unsigned int>(slash) + 1, PString::npos);
    }
    return RC_SUCCESS;
}

int CFileSystem::GetFileSize(const PString& path, unsigned int& size)
{
    return P_getFileSize(path.c_str(), &size);
}

int CFileSystem::CreateDirectory(const PString& path, stP_RETURNINFO* info)
{
    return P_createDirectory(path.c_str(), info);
}

int CFileSystem::RemoveDirectory(const PString& path, stP_RETURNINFO* info)
{
    return P_removeDirectory(path.c_str(), info);
}

int CFileSystem::ListFiles(const PString& directory, std::deque<PString>& names, const PString& filter)
{
    return listEntries(directory, names, 0, filter.c_str());
}

int CFileSystem::ListDirectories(const PString& directory, std::deque<PString>& names)
{
    return listEntries(directory, names, 1, "");
}

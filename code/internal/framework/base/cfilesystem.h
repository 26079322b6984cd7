#pragma once

#include <deque>

#include "preturninfo.h"
#include "pstring.h"

// Path and directory operations (separator "/").
class CFileSystem
{
public:
    virtual ~CFileSystem() = default;

    static const PString m_tsPathSeparator;

    static PString GetPathSeparator() { return m_tsPathSeparator; }
    // directory + "/" + name, with the directory's trailing and the name's
    // leading "/" dropped; the name alone for an empty directory. Does not
    // reject "..": callers joining outside names check them first.
    static PString ConstructPath(const PString& directory, const PString& name);
    // Splits at the last "/" after the first character. 1.
    static int GetDirectoryFromPath(const PString& path, PString& directory, PString& name);
    static int GetFileSize(const PString& path, unsigned int& size);
    static int CreateDirectory(const PString& path, stP_RETURNINFO* info);
    static int RemoveDirectory(const PString& path, stP_RETURNINFO* info);
    // Regular files whose names contain filter (all for an empty one), in
    // directory order; the listing's result.
    static int ListFiles(const PString& directory, std::deque<PString>& names, const PString& filter);
    // Every entry that is not a regular file, "." and ".." included.
    static int ListDirectories(const PString& directory, std::deque<PString>& names);
};

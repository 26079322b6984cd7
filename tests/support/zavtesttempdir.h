/*
 * Ties a uniquely named folder to an object's lifetime: the constructor creates it, the helpers
 * build paths from m_path, and the destructor deletes the tree.
 */
#pragma once

#include <ftw.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

// A fresh folder under base (default /tmp), removed with its contents when
// the object goes.
class CZavTestTempDir
{
public:
    explicit CZavTestTempDir(const std::string& base = "/tmp")
    {
        std::string pattern = base + "/zavtestXXXXXX";
        // mkdtemp replaces the X's in place, so it needs a writable buffer; on failure m_path
        // stays empty and the destructor removes nothing.
        if (mkdtemp(&pattern[0]) != nullptr)
        {
            m_path = pattern;
        }
    }
    CZavTestTempDir(const CZavTestTempDir&) = delete;
    CZavTestTempDir& operator=(const CZavTestTempDir&) = delete;
    ~CZavTestTempDir()
    {
        if (!m_path.empty())
        {
            // FTW_DEPTH visits contents before their folder, which must be empty to be removed;
            // FTW_PHYS keeps the walk from following symbolic links.
            nftw(m_path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
        }
    }

    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

    // Writes a file below the folder; its full path.
    std::string Write(const std::string& name, const std::string& contents) const
    {
        const std::string path = *this / name;
        // The temporary stream closes at the end of this statement, before the path is returned.
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    }

    static std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    static int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
    {
        chmod(path, 0700);
        // A non-zero result ends the walk.
        return remove(path);
    }

    std::string m_path;
};

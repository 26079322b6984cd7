/*
 * The constructor remembers the current directory, fills a temporary folder with four module
 * copies and an empty store subfolder, and makes it the working directory; the destructor changes
 * back. The working directory belongs to the whole process, so overlapping instances must be
 * destroyed in reverse order of creation.
 */
#pragma once

// A private working folder holding copies of the key-management modules,
// entered for the test's lifetime (the handlers load "./<name>.plm").

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "zavtesttempdir.h"

#include <gtest/gtest.h>

class CKeyPluginTestDir
{
public:
    CKeyPluginTestDir()
    {
        char previous[PATH_MAX] = {};
        EXPECT_NE(getcwd(previous, sizeof(previous)), nullptr);
        m_previous = previous;
        EXPECT_FALSE(m_dir.Path().empty());
        Copy(ZAV_KMI_INTERNAL_MODULE, "keyinternal.plm");
        Copy(ZAV_KMI_HSM_MODULE, "keyhsm.plm");
        Copy(ZAV_KMI_FOUR_ENTRIES_MODULE, "kmifourentries.plm");
        Copy(ZAV_KMI_LIAR_MODULE, "kmiliar.plm");
        EXPECT_EQ(mkdir((m_dir / "store").c_str(), 0700), 0);
        EXPECT_EQ(chdir(m_dir.Path().c_str()), 0);
    }
    // The body runs before m_dir is destroyed, so the process has already left the folder when
    // that member's own destructor runs.
    ~CKeyPluginTestDir() { EXPECT_EQ(chdir(m_previous.c_str()), 0); }
    CKeyPluginTestDir(const CKeyPluginTestDir&) = delete;
    CKeyPluginTestDir& operator=(const CKeyPluginTestDir&) = delete;

    const std::string& Path() const { return m_dir.Path(); }
    std::string operator/(const std::string& name) const { return m_dir / name; }
    // A folder the HSM stand-in keeps its keys in.
    std::string Store() const { return m_dir / "store"; }

private:
    void Copy(const char* from, const std::string& name)
    {
        const std::string to = m_dir / name;
        {
            // Both streams close at the end of this block, so buffered bytes are written out
            // before the copy's mode is set.
            std::ifstream in(from, std::ios::binary);
            std::ofstream out(to, std::ios::binary);
            out << in.rdbuf();
        }
        EXPECT_EQ(chmod(to.c_str(), 0700), 0);
    }

    CZavTestTempDir m_dir;
    std::string m_previous;
};

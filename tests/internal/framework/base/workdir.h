#pragma once

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

inline bool fileExists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Changes into a folder for the scope and back again: the application
// changes into its working directory, which must not leak into other tests.
class ScopedChdir
{
public:
    explicit ScopedChdir(const std::string& path)
    {
        char buffer[4096];
        if (getcwd(buffer, sizeof(buffer)) != nullptr)
            m_previous = buffer;
        m_ok = chdir(path.c_str()) == 0;
    }
    ~ScopedChdir()
    {
        if (!m_previous.empty() && chdir(m_previous.c_str()) != 0)
            std::abort();
    }
    ScopedChdir(const ScopedChdir&) = delete;
    ScopedChdir& operator=(const ScopedChdir&) = delete;
    bool Ok() const { return m_ok; }

private:
    std::string m_previous;
    bool m_ok = false;
};

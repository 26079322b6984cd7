#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

// A fresh folder under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir
{
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "zavtest.XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
            m_path = pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

    // Writes the bytes exactly as given (binary, no line-end translation).
    void Write(const std::string& name, const std::string& bytes) const
    {
        std::ofstream out(File(name), std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    std::string Read(const std::string& name) const
    {
        std::ifstream in(File(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool Exists(const std::string& name) const { return std::filesystem::exists(File(name)); }

private:
    std::string m_path;
};

// Changes into a folder for the scope and back again.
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

#pragma once

// A SoftHSM2 token store of a test's own: a temporary folder with a token
// directory and a configuration file that SOFTHSM2_CONF names while the
// object lives. Tokens are initialised and keys imported with the
// softhsm2-util command; nothing touches the system's token store.

#include "zavtesttempdir.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

class CSoftHsmStore
{
public:
    static constexpr const char* kModule = "/usr/lib/softhsm/libsofthsm2.so";

    CSoftHsmStore()
    {
        mkdir((m_dir / "tokens").c_str(), 0700);
        const std::string conf =
            m_dir.Write("softhsm2.conf", "directories.tokendir = " + (m_dir / "tokens") +
                                             "\nobjectstore.backend = file\nlog.level = ERROR\n");
        setenv("SOFTHSM2_CONF", conf.c_str(), 1);
    }
    ~CSoftHsmStore() { unsetenv("SOFTHSM2_CONF"); }
    CSoftHsmStore(const CSoftHsmStore&) = delete;
    CSoftHsmStore& operator=(const CSoftHsmStore&) = delete;

    const CZavTestTempDir& Dir() const { return m_dir; }

    // Initialises the first free token; its slot id, or -1.
    long InitToken(const std::string& label, const std::string& soPin, const std::string& userPin) const
    {
        const std::string out = Run("softhsm2-util --init-token --free --label '" + label + "' --so-pin '" +
                                    soPin + "' --pin '" + userPin + "'");
        const std::string mark = "reassigned to slot ";
        const size_t at = out.find(mark);
        return at == std::string::npos ? -1 : std::stol(out.substr(at + mark.size()));
    }

    // Imports bytes as a token AES key of the label (CKA_ID 01).
    bool ImportAesKey(const std::string& tokenLabel, const std::string& userPin, const std::string& keyLabel,
                      const std::string& keyBytes) const
    {
        const std::string file = m_dir.Write("aes.key", keyBytes);
        const std::string out =
            Run("softhsm2-util --import '" + file + "' --aes --token '" + tokenLabel + "' --label '" +
                keyLabel + "' --id 01 --pin '" + userPin + "' && echo import-done");
        std::remove(file.c_str());
        return out.find("import-done") != std::string::npos;
    }

    // Slot of the token with this label; the first uninitialised one for an
    // empty label; -1 when none.
    long SlotOf(const std::string& label) const
    {
        std::istringstream lines(Run("softhsm2-util --show-slots"));
        std::string line;
        long slot = -1;
        bool initialised = false;
        while (std::getline(lines, line))
        {
            if (line.rfind("Slot ", 0) == 0)
            {
                slot = std::stol(line.substr(5));
            }
            else if (line.find("Initialized:") != std::string::npos)
            {
                initialised = line.find("yes") != std::string::npos;
            }
            else if (line.find("Label:") != std::string::npos)
            {
                std::string value = line.substr(line.find(':') + 1);
                value.erase(0, value.find_first_not_of(' '));
                value.erase(value.find_last_not_of(' ') + 1);
                if (label.empty() ? !initialised : (initialised && value == label))
                {
                    return slot;
                }
            }
        }
        return -1;
    }

private:
    static std::string Run(const std::string& command)
    {
        std::string out;
        FILE* pipe = popen((command + " 2>&1").c_str(), "r");
        if (pipe == nullptr)
        {
            return out;
        }
        char chunk[512];
        size_t n = 0;
        while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0)
        {
            out.append(chunk, n);
        }
        pclose(pipe);
        return out;
    }

    CZavTestTempDir m_dir;
};

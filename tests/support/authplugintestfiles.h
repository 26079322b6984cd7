#pragma once

#include <openssl/evp.h>

#include <string>
#include <vector>

#include "zavtesttempdir.h"

// Files for the stand-in authentication plug-in: a users file line per
// user and a configuration that names it.
struct CAuthPluginUser
{
    std::string name;
    std::string password;
    std::string roles; // comma separated
};

inline std::string AuthPluginUserLine(const CAuthPluginUser& user)
{
    static const unsigned char salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    unsigned char hash[32];
    PKCS5_PBKDF2_HMAC(user.password.c_str(), static_cast<int>(user.password.size()), salt, sizeof(salt), 1000,
                      EVP_sha256(), sizeof(hash), hash);
    auto hex = [](const unsigned char* data, size_t n)
    {
        static const char* digits = "0123456789abcdef";
        std::string out;
        for (size_t i = 0; i < n; ++i)
        {
            out.push_back(digits[data[i] >> 4]);
            out.push_back(digits[data[i] & 15]);
        }
        return out;
    };
    return user.name + ":1000:" + hex(salt, sizeof(salt)) + ":" + hex(hash, sizeof(hash)) + ":" + user.roles + "\n";
}

// Writes users.txt and a configuration naming it; the configuration's path.
inline std::string WriteAuthPluginFiles(const CZavTestTempDir& dir, const std::vector<CAuthPluginUser>& users,
                                        const std::string& configName = "zavserver.cfg")
{
    std::string lines;
    for (const auto& u : users)
    {
        lines += AuthPluginUserLine(u);
    }
    const std::string usersPath = dir.Write("users.txt", lines);
    return dir.Write(configName, "[authentication]\nusersfile = " + usersPath + "\n");
}

// Stand-in authentication plug-in. "authopen" reads the key "usersfile" of
// the section "authentication" from the configuration file it is given and
// loads the users from that file, one per line:
//
//   name:iterations:salt-hex:hash-hex:role,role,...
//
// where hash is PBKDF2-HMAC-SHA256 of the password over the salt, 32 bytes.
// Blank lines and lines starting with '#' are skipped. Roles are handed out
// one per "authgetrolesforuser" call, then an empty text.
//
// Test variants: ZAV_AUTHPLUGIN_OMIT_CHANGEPASSWORD leaves one entry point
// out; ZAV_AUTHPLUGIN_FAIL_OPEN makes "authopen" fail.

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

// Checks user names and passwords against a list held in memory and hands out the roles of a user,
// all through C entry points. A successful authopen reads the configuration, loads the users into
// a Session and gives its pointer to the caller, who passes it to the later calls and ends it with
// authclose. The users file is read only while opening, so a later edit takes effect with the next
// session. authcheck only reads the loaded users, while authgetrolesforuser moves a position kept
// in the session, so its result depends on the calls before it.
#define AUTH_EXPORT extern "C" __attribute__((visibility("default")))

namespace
{
constexpr unsigned int kMessageSize = 256;
constexpr unsigned int kHashSize = 32;
// LoadUsers enforces this bound, which lets authcheck cast the count to int without loss and
// limits how long one password check can run.
constexpr unsigned long kMaxIterations = 10000000;

struct User
{
    unsigned long iterations = 0;
    std::vector<unsigned char> salt;
    std::vector<unsigned char> hash;
    std::vector<std::string> roles;
};

// The session has one role position, not one per user. Asking for another user halfway through a
// list drops the old position, and going back starts again at the first role.
struct Session
{
    std::map<std::string, User> users;
    std::string roleUser;
    size_t nextRole = 0;
};

// The caller's buffer must hold kMessageSize bytes, as its real size is not passed in. Longer
// texts are cut to 255 characters plus the terminator, and a null buffer means no message is
// wanted.
void SetMessage(char* msg, const std::string& text)
{
    if (msg != nullptr)
    {
        snprintf(msg, kMessageSize, "%s", text.c_str());
    }
}

std::string Trim(const std::string& s)
{
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
    {
        return std::string();
    }
    const size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Decodes two digits at a time, so "0aff" becomes the bytes 10 and 255. An empty text succeeds
// with no bytes. After a failure the output may hold the bytes decoded so far.
bool FromHex(const std::string& hex, std::vector<unsigned char>& out)
{
    if (hex.size() % 2 != 0)
    {
        return false;
    }
    out.clear();
    for (size_t i = 0; i < hex.size(); i += 2)
    {
        char* end = nullptr;
        const std::string pair = hex.substr(i, 2);
        const long v = strtol(pair.c_str(), &end, 16);
        // strtol stops at the first character that is no hex digit. For "1g" the end pointer rests
        // on the 'g' instead of the terminator, and the pair is refused.
        if (end == nullptr || *end != 0)
        {
            return false;
        }
        out.push_back(static_cast<unsigned char>(v));
    }
    return true;
}

// Empty pieces are kept: "a,,b" gives three parts and an empty text gives one empty part.
// LoadUsers relies on this to count fields even when the last one is empty.
std::vector<std::string> Split(const std::string& s, char c)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (true)
    {
        const size_t pos = s.find(c, start);
        parts.push_back(s.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
        if (pos == std::string::npos)
        {
            return parts;
        }
        start = pos + 1;
    }
}

[[maybe_unused]] bool UsersFileFromConfig(const char* configuration, std::string& path)
{
    std::ifstream in(configuration);
    if (!in)
    {
        return false;
    }
    std::string line;
    bool inSection = false;
    while (std::getline(in, line))
    {
        const std::string t = Trim(line);
        if (!t.empty() && t[0] == '[')
        {
            inSection = t == "[authentication]";
            continue;
        }
        const size_t eq = t.find('=');
        // The split is at the first '=', so a path may itself contain that character. The first
        // matching key decides, and an empty value there ends the search with false.
        if (inSection && eq != std::string::npos && Trim(t.substr(0, eq)) == "usersfile")
        {
            path = Trim(t.substr(eq + 1));
            return !path.empty();
        }
    }
    return false;
}

// Stops at the first bad line, when the map may already hold users from earlier lines; authopen
// then discards the whole session. The reported line number counts skipped lines as well.
[[maybe_unused]] bool LoadUsers(const std::string& path, std::map<std::string, User>& users, std::string& error)
{
    std::ifstream in(path);
    if (!in)
    {
        error = "Cannot open users file";
        return false;
    }
    std::string line;
    unsigned int number = 0;
    while (std::getline(in, line))
    {
        ++number;
        const std::string t = Trim(line);
        if (t.empty() || t[0] == '#')
        {
            continue;
        }
        const std::vector<std::string> f = Split(t, ':');
        User u;
        char* end = nullptr;
        if (f.size() != 5 || f[0].empty())
        {
            error = "Bad users file line " + std::to_string(number);
            return false;
        }
        u.iterations = strtoul(f[1].c_str(), &end, 10);
        // An empty count parses as 0, and one too large for the type becomes the largest unsigned
        // long, so both are refused here. The hash length must match exactly because authcheck
        // compares kHashSize bytes without looking at the vector's size.
        if (end == nullptr || *end != 0 || u.iterations == 0 || u.iterations > kMaxIterations ||
            !FromHex(f[2], u.salt) || !FromHex(f[3], u.hash) || u.hash.size() != kHashSize)
        {
            error = "Bad users file line " + std::to_string(number);
            return false;
        }
        // Without this check Split would turn an empty field into one empty role.
        if (!f[4].empty())
        {
            u.roles = Split(f[4], ',');
        }
        // A name that occurs twice keeps the data of its last line.
        users[f[0]] = u;
    }
    return true;
}
} // namespace

AUTH_EXPORT int authgetversion(char* buffer, int size)
{
    if (buffer == nullptr || size <= 0)
    {
        return -1;
    }
    snprintf(buffer, static_cast<size_t>(size), "%s", "authplugin stand-in 1.0");
    return 1;
}

AUTH_EXPORT int authopen(void** session, const char* configuration, char* msg)
{
    if (session == nullptr || configuration == nullptr)
    {
        SetMessage(msg, "Invalid parameter!");
        return -1;
    }
#ifdef ZAV_AUTHPLUGIN_FAIL_OPEN
    SetMessage(msg, "Authentication store is not available");
    return -10;
#else
    std::string path;
    if (!UsersFileFromConfig(configuration, path))
    {
        SetMessage(msg, "No users file configured");
        return -8;
    }
    // The caller's handle is set only after loading has succeeded, so a failed open leaves it
    // unchanged and the session is freed here.
    Session* s = new Session();
    std::string error;
    if (!LoadUsers(path, s->users, error))
    {
        delete s;
        SetMessage(msg, error);
        return -7;
    }
    *session = s;
    return 1;
#endif
}

AUTH_EXPORT int authclose(void** session)
{
    if (session == nullptr)
    {
        return -1;
    }
    // Deleting a null pointer does nothing, so closing a handle that is already null also returns
    // 1.
    delete static_cast<Session*>(*session);
    *session = nullptr;
    return 1;
}

AUTH_EXPORT int authisconnected(void* session)
{
    return session != nullptr ? 1 : 0;
}

AUTH_EXPORT int authcheck(void* session, const char* user, const char* password, int /*option*/, char* msg)
{
    if (session == nullptr || user == nullptr || password == nullptr)
    {
        SetMessage(msg, "Invalid parameter!");
        return -1;
    }
    Session* s = static_cast<Session*>(session);
    const auto it = s->users.find(user);
    // Unknown users cost a derivation too, so the answer time does not tell.
    static const unsigned char kDummySalt[16] = {};
    const User* u = it != s->users.end() ? &it->second : nullptr;
    unsigned char derived[kHashSize];
    const unsigned char* salt = u != nullptr ? u->salt.data() : kDummySalt;
    const int saltLength = u != nullptr ? static_cast<int>(u->salt.size()) : 16;
    const int iterations = u != nullptr ? static_cast<int>(u->iterations) : 1000;
    if (PKCS5_PBKDF2_HMAC(password, static_cast<int>(strlen(password)), salt, saltLength, iterations,
                          EVP_sha256(), kHashSize, derived) != 1)
    {
        SetMessage(msg, "Password check failed");
        return -44;
    }
    // The null test must come first, since an unknown user has no hash to read. CRYPTO_memcmp
    // takes the same time wherever the bytes differ.
    const bool match = u != nullptr && CRYPTO_memcmp(derived, u->hash.data(), kHashSize) == 0;
    // OPENSSL_cleanse is used because a compiler may drop a plain memset on a buffer that is not
    // read again.
    OPENSSL_cleanse(derived, sizeof(derived));
    if (!match)
    {
        // A wrong password and an unknown name share one code and text.
        SetMessage(msg, "Invalid user name or password");
        return -25;
    }
    return 1;
}

#ifndef ZAV_AUTHPLUGIN_OMIT_CHANGEPASSWORD
AUTH_EXPORT int authchangepassword(void* session, const char* user, const char*, const char*, char* msg)
{
    if (session == nullptr || user == nullptr)
    {
        SetMessage(msg, "Invalid parameter!");
        return -1;
    }
    SetMessage(msg, "Changing passwords is not supported");
    return -9;
}
#endif

// With the roles "admin,audit" three calls give "admin", "audit" and an empty text, each returning
// 1. The position is not rewound at the end, so further calls for the same user stay empty until
// another name is asked for.
AUTH_EXPORT int authgetrolesforuser(void* session, const char* user, char* buffer, int size, char* msg)
{
    if (session == nullptr || user == nullptr || buffer == nullptr || size <= 0)
    {
        SetMessage(msg, "Invalid parameter!");
        return -1;
    }
    Session* s = static_cast<Session*>(session);
    if (s->roleUser != user)
    {
        s->roleUser = user;
        s->nextRole = 0;
    }
    const auto it = s->users.find(user);
    // Clearing the buffer first leaves an empty text both for an unknown user and after the last
    // role.
    buffer[0] = 0;
    if (it == s->users.end())
    {
        SetMessage(msg, "Unknown user");
        return -8;
    }
    if (s->nextRole < it->second.roles.size())
    {
        snprintf(buffer, static_cast<size_t>(size), "%s", it->second.roles[s->nextRole].c_str());
        ++s->nextRole;
    }
    return 1;
}

// Sends one administration script to the daemon's loopback administration
// port and prints the answer.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "cadminclient.h"
#include "ccryptoprovider.h"
#include "cuserpasswordfile.h"
#include "secretwipe.h"

#include <openssl/crypto.h>

namespace
{
// Prints to stderr, for a request for help as well as for an error, so stdout carries nothing but
// a script's answer.
void Usage(const char* program)
{
    fprintf(stderr,
            "Usage: %s -p PORT [-c CREDENTIALS] [-t SECONDS] [-e SCRIPT | -f FILE | -]\n"
            "Sends one Lua script to the administration interface on 127.0.0.1:PORT\n"
            "and prints the answer.\n"
            "  -p PORT     administration port (1-65535)\n"
            "  -c FILE     log in first with the user and password of this credentials\n"
            "              file (the daemon's [keys] keycredentialfile), on the same\n"
            "              connection; the script then runs logged in\n"
            "  -t SECONDS  time to wait for the answer (default 60)\n"
            "  -e SCRIPT   the script text itself\n"
            "  -f FILE     read the script from FILE\n"
            "  -           read the script from standard input (the default)\n"
            "A script runs logged in only when the login came in an earlier request\n"
            "of the connection, as -c sends it, for example:\n"
            "  %s -p 9001 -c admin.cred -e 'print(getcounters())'\n"
            "Exit status: 0 the script ran, 1 it failed (the error is printed),\n"
            "2 usage or connection error.\n",
            program, program);
}
// Appends a Lua string literal of any bytes. The caller reserves room
// (at most 4 bytes a byte, plus the quotes), so no copy of a secret is left
// behind by a growing buffer.
void AppendLuaQuoted(std::string& out, const char* text, size_t length)
{
    out.push_back('"');
    for (size_t i = 0; i < length; ++i)
    {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Quotes, backslashes, control bytes and everything from 0x7F up go out as decimal
        // escapes, so no byte of the text can end the literal early.
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x7F)
        {
            char escape[8];
            // Always three digits: a newline followed by the character 5 becomes \0105, which Lua
            // reads as byte 10 and then 5, while \105 would be the letter i.
            snprintf(escape, sizeof(escape), "\\%03u", static_cast<unsigned int>(c));
            out.append(escape);
            // The escape buffer may hold a byte of the password, so it is wiped in each round.
            OPENSSL_cleanse(escape, sizeof(escape));
        }
        else
        {
            out.push_back(static_cast<char>(c));
        }
    }
    out.push_back('"');
}

// The login request of a credentials file; false with the reason.
bool LoginScript(const std::string& path, std::string& script, std::string& error)
{
    if (CCryptoProvider::InitializeCryptoLibrary() != 1)
    {
        error = "Cannot start the crypto library";
        return false;
    }
    CUserPasswordFile file;
    const int rc = file.Load(PString(path.c_str()));
    if (rc == 1)
    {
        PString user = file.GetUsername();
        PString password = file.GetPassword();
        script.clear();
        // Worst case is 4 bytes for each input byte; the fixed text and the four quotes add 13,
        // within the 16. A user of 5 and a password of 10 bytes reserve 76. Too small a figure
        // would make the string move and leave part of the password in freed memory.
        script.reserve(16 + 4 * (static_cast<size_t>(user.size()) + password.size()));
        script.append("login(");
        AppendLuaQuoted(script, user.c_str(), user.size());
        script.append(", ");
        AppendLuaQuoted(script, password.c_str(), password.size());
        script.append(")");
        // The copies taken from the file object are wiped as soon as the script holds their text.
        WipeSecret(password);
        WipeSecret(user);
    }
    else
    {
        error = "Cannot read " + path + ": " + std::string(file.GetErrorText().c_str());
    }
    CCryptoProvider::TerminateCryptoLibrary();
    return rc == 1;
}
} // namespace

int main(int argc, char** argv)
{
    unsigned long port = 0;
    unsigned long seconds = 60;
    std::string script;
    std::string credentials;
    bool haveScript = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // An option given last without its value matches none of the branches that need one and
        // ends in the usage text.
        const bool hasValue = i + 1 < argc;
        if (arg == "-p" && hasValue)
        {
            char* end = nullptr;
            port = strtoul(argv[++i], &end, 10);
            // The end pointer rejects trailing text such as 80x. Empty text converts to 0 and a
            // negative number wraps to a huge one, so the range test catches both.
            if (end == nullptr || *end != 0 || port == 0 || port > 65535)
            {
                fprintf(stderr, "Invalid port: %s\n", argv[i]);
                return 2;
            }
        }
        else if (arg == "-c" && hasValue)
        {
            credentials = argv[++i];
        }
        else if (arg == "-t" && hasValue)
        {
            char* end = nullptr;
            seconds = strtoul(argv[++i], &end, 10);
            // 0 is refused because a zero socket time-out means waiting without limit. The upper
            // bound of one day keeps seconds * 1000 at no more than 86400000, which fits the
            // unsigned int passed to Connect.
            if (end == nullptr || *end != 0 || seconds == 0 || seconds > 86400)
            {
                fprintf(stderr, "Invalid time-out: %s\n", argv[i]);
                return 2;
            }
        }
        else if (arg == "-e" && hasValue && !haveScript)
        {
            // haveScript lets one script source through; a second -e, -f or - falls to the usage
            // branch.
            script = argv[++i];
            haveScript = true;
        }
        else if (arg == "-f" && hasValue && !haveScript)
        {
            std::ifstream in(argv[++i], std::ios::binary);
            if (!in)
            {
                fprintf(stderr, "Cannot read %s\n", argv[i]);
                return 2;
            }
            script.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            haveScript = true;
        }
        else if (arg == "-" && !haveScript)
        {
            std::ostringstream text;
            text << std::cin.rdbuf();
            script = text.str();
            haveScript = true;
        }
        else if (arg == "-h" || arg == "--help")
        {
            Usage(argv[0]);
            return 0;
        }
        else
        {
            Usage(argv[0]);
            return 2;
        }
    }
    if (port == 0)
    {
        Usage(argv[0]);
        return 2;
    }
    if (!haveScript)
    {
        std::ostringstream text;
        text << std::cin.rdbuf();
        script = text.str();
    }
    std::string login;
    std::string error;
    // The login text is built before connecting, so an unreadable credentials file costs no
    // connection.
    if (!credentials.empty() && !LoginScript(credentials, login, error))
    {
        fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    CAdminClient client;
    if (!client.Connect(static_cast<unsigned int>(port), static_cast<unsigned int>(seconds * 1000), error))
    {
        fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    std::string answer;
    int status = 0;
    // The login goes out as a request of its own on the connection the script will use, since it
    // takes effect only for later requests.
    if (!login.empty())
    {
        const bool sent = client.Execute(login, answer, status, error);
        std::fill(login.begin(), login.end(), '\0');
        if (!sent)
        {
            fprintf(stderr, "%s\n", error.c_str());
            return 2;
        }
        // The exchange worked but the login script did not run: exit 1, as for a failed script,
        // and the user's script is not sent.
        if (status != 1)
        {
            fprintf(stderr, "Error: %s\n", answer.c_str());
            return 1;
        }
    }
    if (!client.Execute(script, answer, status, error))
    {
        fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    if (status == 1)
    {
        fwrite(answer.data(), 1, answer.size(), stdout);
        // A line end is added only where the answer lacks one; an empty answer prints nothing.
        if (!answer.empty() && answer.back() != '\n')
        {
            fputc('\n', stdout);
        }
        return 0;
    }
    // Any status but 1 is a failure, and its text goes to stderr so that stdout stays empty.
    fprintf(stderr, "Error: %s\n", answer.c_str());
    return 1;
}

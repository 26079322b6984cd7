// Sends one administration script to the daemon's loopback administration
// port and prints the answer.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "cadminclient.h"

namespace
{
void Usage(const char* program)
{
    fprintf(stderr,
            "Usage: %s -p PORT [-t SECONDS] [-e SCRIPT | -f FILE | -]\n"
            "Sends one Lua script to the administration interface on 127.0.0.1:PORT\n"
            "and prints the answer.\n"
            "  -p PORT     administration port (1-65535)\n"
            "  -t SECONDS  time to wait for the answer (default 60)\n"
            "  -e SCRIPT   the script text itself\n"
            "  -f FILE     read the script from FILE\n"
            "  -           read the script from standard input (the default)\n"
            "A session's login and later calls belong in one script, for example:\n"
            "  %s -p 9001 -e 'login(\"admin\", \"secret\") print(getcounters())'\n"
            "Exit status: 0 the script ran, 1 it failed (the error is printed),\n"
            "2 usage or connection error.\n",
            program, program);
}
} // namespace

int main(int argc, char** argv)
{
    unsigned long port = 0;
    unsigned long seconds = 60;
    std::string script;
    bool haveScript = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "-p" && hasValue)
        {
            char* end = nullptr;
            port = strtoul(argv[++i], &end, 10);
            if (end == nullptr || *end != 0 || port == 0 || port > 65535)
            {
                fprintf(stderr, "Invalid port: %s\n", argv[i]);
                return 2;
            }
        }
        else if (arg == "-t" && hasValue)
        {
            char* end = nullptr;
            seconds = strtoul(argv[++i], &end, 10);
            if (end == nullptr || *end != 0 || seconds == 0 || seconds > 86400)
            {
                fprintf(stderr, "Invalid time-out: %s\n", argv[i]);
                return 2;
            }
        }
        else if (arg == "-e" && hasValue && !haveScript)
        {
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
    CAdminClient client;
    std::string error;
    if (!client.Connect(static_cast<unsigned int>(port), static_cast<unsigned int>(seconds * 1000), error))
    {
        fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    std::string answer;
    int status = 0;
    if (!client.Execute(script, answer, status, error))
    {
        fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    if (status == 1)
    {
        fwrite(answer.data(), 1, answer.size(), stdout);
        if (!answer.empty() && answer.back() != '\n')
        {
            fputc('\n', stdout);
        }
        return 0;
    }
    fprintf(stderr, "Error: %s\n", answer.c_str());
    return 1;
}

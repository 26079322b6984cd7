/*
 * Connects the process code in p_deamon.cpp with the application object. deamonRun installs a
 * logger, parses the arguments, then calls Initialize and Start in that order, passing back the
 * code of whichever fails. deamonStop also has to follow a failed start, which RunAndWait sees to.
 * deamonVersionString depends on neither, and P_deamonMain calls it before any start.
 */
#include "deamonrun.h"

#include <cstdlib>
#include <cstring>

#include "cbaseapplication.h"
#include "cbaselogger.h"
#include "creturncode.h"
#include "p_deamon.h"

const char g_szServiceName[] = "zavserver";
const char g_szAppName[] = "Zandrel Zav Server";
const char g_szAppVersion[] = "1.0.0.0";

namespace
{

void logLine(eLogLevelTag level, const PString& text)
{
    CBaseLogger::GetInstance()->Log(level, text);
}

// Trailing slashes replaced by exactly one; the root stays the root.
PString withOneSlash(const char* path)
{
    // Counts the part before the trailing slashes: "/var/zav//" is cut to 8 characters and comes
    // back as "/var/zav/", while "/" is cut to 0 and gets its one slash back.
    size_t length = strlen(path);
    while (length > 0 && path[length - 1] == '/')
    {
        --length;
    }
    PString result;
    for (size_t i = 0; i < length; ++i)
    {
        result = result + PString(path[i]);
    }
    return result + PString("/");
}

} // namespace

int deamonRun(int argc, char** argv)
{
    // Installed before the arguments are parsed, so that the errors below have an output and
    // -verbose has an object to act on.
    CBaseLogger* output = new CBaseLogger();
    CBaseLogger::GetInstance()->SetLogger(output);

    PString directory;
    const char* invalid = nullptr;
    for (int i = 1; i < argc && invalid == nullptr; ++i)
    {
        const char* arg = argv[i];
        if (strcmp(arg, "-dir") == 0 || strcmp(arg, "-d") == 0)
        {
            if (i + 1 >= argc)
            {
                // Without a value, parsing ends here; unless an earlier -dir gave one, the size
                // check below reports it.
                break;
            }
            directory = withOneSlash(argv[++i]);
        }
        else if (strcmp(arg, "-verbose") == 0 || strcmp(arg, "-v") == 0)
        {
            output->SetVerbose(1);
        }
        else if (strcmp(arg, "-name") == 0)
        {
            ++i;
        }
        else
        {
            invalid = arg;
        }
    }
    if (invalid != nullptr)
    {
        logLine(eLogLevelTag::SEVERE, PString("Invalid command line argument: ") + PString(invalid));
        return RC_FAILED;
    }
    if (directory.size() == 0)
    {
        logLine(eLogLevelTag::SEVERE, PString("No working dir specified. Use: -dir <path>"));
        return RC_FAILED;
    }
    CBaseApplication* application = nullptr;
    if (CBaseApplication::GetApplicationObject(&application) != RC_SUCCESS || application == nullptr)
    {
        return RC_FAILED;
    }
    const int rc = application->Initialize(directory);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    const int started = application->Start();
    if (started == RC_SUCCESS)
    {
        // Reached only after a successful Start; on failure RunAndWait tells the waiting parent
        // instead.
        P_reportDeamonRunning();
    }
    return started;
}

int deamonStop()
{
    logLine(eLogLevelTag::INFO, PString("Stopping application"));
    CBaseApplication* application = nullptr;
    int rc = RC_FAILED;
    if (CBaseApplication::GetApplicationObject(&application) == RC_SUCCESS && application != nullptr)
    {
        application->Terminate();
        rc = application->Stop();
        logLine(eLogLevelTag::INFO, PString("Application stopped"));
    }
    // Another thread may still log; only the output goes.
    CBaseLogger::EndLogging();
    return rc;
}

int deamonVersionString(char** out)
{
    if (out == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    CBaseApplication* application = nullptr;
    if (CBaseApplication::GetApplicationObject(&application) != RC_SUCCESS || application == nullptr)
    {
        return RC_FAILED;
    }
    PString version;
    const int rc = application->GetVersionString(version);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    // Uses malloc because the caller releases the copy with free; the extra byte holds the
    // terminator, which memcpy brings along from c_str.
    char* copy = static_cast<char*>(malloc(version.size() + 1));
    if (copy == nullptr)
    {
        return RC_OUT_OF_MEMORY;
    }
    memcpy(copy, version.c_str(), version.size() + 1);
    *out = copy;
    return RC_SUCCESS;
}

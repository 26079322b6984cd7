#include "p_deamon.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "deamonrun.h"
#include "pfile.h"

namespace
{

// Write end of the pipe a daemon child reports its start through; -1 in
// the foreground.
int g_iReadyPipe = -1;

void reportToParent(char state)
{
    if (g_iReadyPipe < 0)
    {
        return;
    }
    ssize_t written;
    do
    {
        written = write(g_iReadyPipe, &state, 1);
    } while (written < 0 && errno == EINTR);
    close(g_iReadyPipe);
    g_iReadyPipe = -1;
}

} // namespace

void printUsage()
{
    printf("\n");
    printf("Start the application using the following parameters:\n");
    printf("[-verbose] -dir <working dir>\n");
    printf("\n");
    printf("-verbose (Optional) Starts the application in verbose mode.\n");
    printf("-dir <working dir> Specifies the working directory.\n");
    printf("                   This directory should contain all necessary files.\n");
    fflush(stdout);
}

void P_reportDeamonRunning()
{
    reportToParent('1');
}

void waitForSignal()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    int received = 0;
    while (sigwait(&set, &received) != 0)
    {
    }
    deamonStop();
}

int RunAndWait(int argc, char** argv)
{
    signal(SIGPIPE, SIG_IGN);
    // A stop signal ignored by whoever started us would never reach the
    // wait below.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    // Blocked before any thread exists, so every thread inherits the mask
    // and only the wait below receives the stop signals.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    if (deamonRun(argc, argv) == 1)
    {
        waitForSignal();
        return 1;
    }
    // Whatever was created before the failure is shut down all the same.
    deamonStop();
    reportToParent('0');
    return 0;
}

int StartDebug(int argc, char** argv)
{
    return RunAndWait(argc, argv);
}

int P_deamonMain(int argc, char** argv)
{
    char* version = nullptr;
    if (deamonVersionString(&version) == 1 && version != nullptr)
    {
        printf("%s\n", version);
        free(version);
    }
    if (argc < 2)
    {
        printUsage();
        return -1;
    }
    bool verbose = false;
    const char* directory = nullptr;
    for (int i = 1; i < argc; ++i)
    {
        const char* arg = argv[i];
        if (strcmp(arg, "-version") == 0)
        {
            return 0;
        }
        if (strcmp(arg, "-verbose") == 0 || strcmp(arg, "-v") == 0)
        {
            verbose = true;
        }
        else if (strcmp(arg, "-dir") == 0 || strcmp(arg, "-d") == 0)
        {
            if (i + 1 >= argc)
            {
                break;
            }
            directory = argv[++i];
        }
        else
        {
            printUsage();
            return -2;
        }
    }
    if (directory == nullptr)
    {
        printUsage();
        return -4;
    }
    unsigned char isDirectory = 0;
    if (P_isDirectory(directory, &isDirectory) != 1 || isDirectory == 0)
    {
        printf("%s is not a directory\n", directory);
        fflush(stdout);
        return -3;
    }
    fflush(stdout);
    if (verbose)
    {
        // A failed start is an error of the process.
        return StartDebug(argc, argv) == 1 ? 0 : 1;
    }

    int ready[2];
    if (pipe(ready) != 0)
    {
        printf("Failed to start deamon\n");
        return -1;
    }
    const pid_t pid = fork();
    if (pid < 0)
    {
        printf("Failed to start deamon\n");
        close(ready[0]);
        close(ready[1]);
        return -1;
    }
    if (pid > 0)
    {
        // The parent stays until the child has started or given up.
        close(ready[1]);
        char state = '0';
        ssize_t got;
        do
        {
            got = read(ready[0], &state, 1);
        } while (got < 0 && errno == EINTR);
        close(ready[0]);
        return got == 1 && state == '1' ? 0 : 1;
    }

    setsid();
    for (int fd = getdtablesize(); fd >= 0; --fd)
    {
        if (fd != ready[1])
        {
            close(fd);
        }
    }
    const int null = open("/dev/null", O_RDWR);
    if (null == 0)
    {
        dup(null);
        dup(null);
    }
    umask(027);
    g_iReadyPipe = ready[1];
    RunAndWait(argc, argv);
    return 0;
}

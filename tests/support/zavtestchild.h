#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <time.h>

#include <chrono>

// Exit status of a child, or -1 when it did not end within the bound (it is
// then killed), so a hung child fails its test instead of hanging it.
inline int WaitChildExit(pid_t child, std::chrono::seconds bound = std::chrono::seconds(60))
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0)
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        const struct timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A loopback port that was free a moment ago, for listeners built on
// P_bindEx (which refuses port 0). 0 when none could be found.
inline unsigned int ZavFreeLoopbackPort()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
    {
        return 0;
    }
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(addr);
    unsigned int port = 0;
    if (bind(s, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) == 0 &&
        getsockname(s, reinterpret_cast<struct sockaddr*>(&addr), &length) == 0)
    {
        port = ntohs(addr.sin_port);
    }
    close(s);
    return port;
}

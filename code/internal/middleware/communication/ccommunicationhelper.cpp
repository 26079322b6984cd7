/*
 * Decides whether an address or a URL points at this host. IsLoopback asks the resolver and judges
 * the addresses that come back, while IsLoopbackUrl cuts the host out of the text with UrlHost and
 * judges that text alone, without a lookup. A host name other than localhost is therefore refused
 * in a URL even if it would resolve to 127.0.0.1.
 */
#include "ccommunicationhelper.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cctype>
#include <cstring>
#include <string>

// The loopback and URL rules.

namespace
{
// The host part of "scheme://[user@]host[:port][/path]".
std::string UrlHost(const std::string& url)
{
    const size_t scheme = url.find("://");
    std::string rest = scheme == std::string::npos ? url : url.substr(scheme + 3);
    // Cut before the '@' and ':' searches, so that neither character in a path or query can be
    // mistaken for a user part or a port.
    const size_t slash = rest.find_first_of("/?#");
    if (slash != std::string::npos)
    {
        rest.erase(slash);
    }
    const size_t at = rest.rfind('@');
    if (at != std::string::npos)
    {
        rest.erase(0, at + 1);
    }
    // An IPv6 host has colons of its own, so it is taken before the port is cut: "[::1]:443" gives
    // "::1".
    if (!rest.empty() && rest[0] == '[')
    {
        const size_t close = rest.find(']');
        return close == std::string::npos ? std::string() : rest.substr(1, close - 1);
    }
    const size_t colon = rest.find(':');
    if (colon != std::string::npos)
    {
        rest.erase(colon);
    }
    return rest;
}
} // namespace

bool CCommunicationHelper::IsLoopback(const PString& address)
{
    // By what the text resolves to, not by its spelling: "127.example.com"
    // is any host at all. Every address must be loopback; a text that does
    // not resolve is not.
    if (address.length() == 0)
    {
        return false;
    }
    struct addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* found = nullptr;
    if (getaddrinfo(address.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
    {
        return false;
    }
    bool loopback = true;
    for (const struct addrinfo* at = found; at != nullptr && loopback; at = at->ai_next)
    {
        if (at->ai_family == AF_INET)
        {
            const uint32_t ip =
                ntohl(reinterpret_cast<const struct sockaddr_in*>(at->ai_addr)->sin_addr.s_addr);
            loopback = (ip >> 24) == 127;
        }
        else if (at->ai_family == AF_INET6)
        {
            const struct in6_addr& ip = reinterpret_cast<const struct sockaddr_in6*>(at->ai_addr)->sin6_addr;
            loopback = IN6_IS_ADDR_LOOPBACK(&ip) || (IN6_IS_ADDR_V4MAPPED(&ip) && ip.s6_addr[12] == 127);
        }
        else
        {
            loopback = false;
        }
    }
    freeaddrinfo(found);
    return loopback;
}

bool CCommunicationHelper::IsLoopbackUrl(const PString& url)
{
    std::string host = UrlHost(url.c_str());
    for (char& c : host)
    {
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    if (host == "localhost" || host == "::1")
    {
        return true;
    }
    in_addr address{};
    if (inet_pton(AF_INET, host.c_str(), &address) != 1)
    {
        return false;
    }
    return (ntohl(address.s_addr) >> 24) == 127;
}

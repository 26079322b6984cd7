/*
 * Parses a listener string into a configuration. The text is split at commas, then type, port
 * piece and protocol are checked in that order and stored one by one, so a rejection stops the
 * work with earlier fields already set. "ssl, 9000/localhost, wq" gives type ssl, port 9000,
 * address localhost and protocol wq.
 */
#include "clistenerconfig.h"

#include <vector>

#include "creturncode.h"

namespace
{
// Splits at every separator and drops empty pieces.
std::vector<PString> Split(const PString& text, char separator)
{
    std::vector<PString> pieces;
    PString current;
    for (unsigned int i = 0; i < text.length(); ++i)
    {
        if (text[i] == separator)
        {
            if (current.length() > 0)
            {
                pieces.push_back(current);
            }
            current = PString();
        }
        else
        {
            current.Append(1, text[i]);
        }
    }
    // The last piece has no separator after it, so the loop has not stored it.
    if (current.length() > 0)
    {
        pieces.push_back(current);
    }
    return pieces;
}

PString Trimmed(PString text)
{
    text.Trim(' ');
    return text;
}

// Stores the reason in the configuration and returns the code, so callers can reject in one
// statement.
int Reject(CListenerConfig& config, const char* text)
{
    CError error;
    error.SetMessage(CError::eFreeText, PString(text));
    config.SetErrorInfo(error);
    return RC_INVALID_FORMAT;
}
} // namespace

CListenerConfig::CListenerConfig() : m_i4Port(0) {}

int ParsePortAndBindAddress(const PString& text, CListenerConfig& config)
{
    const PString piece = Trimmed(text);
    // "/127.0.0.1" would otherwise read the address as the port.
    if (piece.length() == 0 || piece[0] == '/')
    {
        return Reject(config, "Invalid listener port");
    }
    const std::vector<PString> parts = Split(piece, '/');
    if (parts.empty())
    {
        return Reject(config, "Invalid listener port");
    }
    const PString number = Trimmed(parts[0]);
    int port = 0;
    // The first character must be a digit, which keeps out signs such as "-5" before the
    // conversion; 0 and 65536 fail the range test.
    if (number.length() == 0 || number[0] < '0' || number[0] > '9' || number.ToInt(port) != RC_SUCCESS ||
        port <= 0 || port > 65535)
    {
        return Reject(config, "Invalid listener port");
    }
    config.SetPort(port);
    if (parts.size() > 1)
    {
        const PString address = Trimmed(parts[1]);
        // For "9000/ " the address is blank after trimming, and the configuration keeps the
        // address it had.
        if (address.length() > 0)
        {
            config.SetBindAddress(address);
        }
    }
    return RC_SUCCESS;
}

int CListenerConfig::CreateFromString(const PString& text, CListenerConfig& config)
{
    if (text.length() == 0)
    {
        CError error;
        error.SetMessage(CError::eFreeText, PString("Invalid parameter!"));
        config.SetErrorInfo(error);
        return RC_INVALID_PARAMETER;
    }
    // Pieces are dropped only when empty before trimming: "tcp,,9000" has two pieces, but "tcp,
    // ,9000" has three and fails on its blank port.
    const std::vector<PString> pieces = Split(text, ',');
    if (pieces.size() < 2)
    {
        return Reject(config, "Invalid listener string");
    }
    const PString type = Trimmed(pieces[0]);
    if (type != PString("ssl") && type != PString("tcp"))
    {
        return Reject(config, "Invalid listener type");
    }
    config.SetType(type);
    const int result = ParsePortAndBindAddress(pieces[1], config);
    if (result != RC_SUCCESS)
    {
        return result;
    }
    // "tcp,9000," also ends here, as its empty last piece was dropped; "tcp,9000, " goes on and is
    // rejected for its blank protocol.
    if (pieces.size() == 2)
    {
        config.SetProtocol(PString("any"));
        return RC_SUCCESS;
    }
    const PString protocol = Trimmed(pieces[2]);
    if (protocol != PString("text/xml") && protocol != PString("wq"))
    {
        return Reject(config, "Invalid listener protocol");
    }
    config.SetProtocol(protocol);
    return RC_SUCCESS;
}

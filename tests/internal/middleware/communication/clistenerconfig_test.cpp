/*
 * Checks how a listener string of the form "type, port/address, protocol" is turned into a config
 * object, and what is reported when it can't be. A table holds one input per row with the expected
 * outcome, and one loop runs each row through the parser on a new object. A second test proves
 * that a copied config shares no state with its source.
 */
#include "clistenerconfig.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// In a row with result 1 the fields type, port, bind and protocol are compared; in the other rows
// only type and error are.
struct stCase
{
    const char* text;
    int result;
    const char* type;
    int port;
    const char* bind;
    const char* protocol;
    const char* error;
};

// Ports outside 1..65535 and a port piece that starts with "/" are refused:
// they would bind another port than the one written, or every address.
const stCase kCases[] = {
    {"tcp, 8000", 1, "tcp", 8000, "", "any", ""},
    {"ssl, 8443/10.0.0.5, wq", 1, "ssl", 8443, "10.0.0.5", "wq", ""},
    {"tcp,,8000", 1, "tcp", 8000, "", "any", ""},
    {"tcp, 8000, text/xml, extra", 1, "tcp", 8000, "", "text/xml", ""},
    {"tcp, 8000/", 1, "tcp", 8000, "", "any", ""},
    {"tcp, 8000/a/b", 1, "tcp", 8000, "a", "any", ""},
    {"tcp, 8000 / 127.0.0.1 ", 1, "tcp", 8000, "127.0.0.1", "any", ""},
    {"tcp, 80abc", 1, "tcp", 80, "", "any", ""},
    {"tcp, 65535", 1, "tcp", 65535, "", "any", ""},
    {"tcp, 70000", -43, "tcp", 0, "", "", "Invalid listener port"},
    {"tcp, /127.0.0.1", -43, "tcp", 0, "", "", "Invalid listener port"},
    {"tcp,", -43, "", 0, "", "", "Invalid listener string"},
    {"tcp", -43, "", 0, "", "", "Invalid listener string"},
    {"TCP, 8000", -43, "", 0, "", "", "Invalid listener type"},
    {"t cp, 8000", -43, "", 0, "", "", "Invalid listener type"},
    {"tcp, 8000, WQ", -43, "tcp", 8000, "", "", "Invalid listener protocol"},
    {"tcp, 0", -43, "tcp", 0, "", "", "Invalid listener port"},
    {"tcp, -5", -43, "tcp", 0, "", "", "Invalid listener port"},
    {"tcp, abc", -43, "tcp", 0, "", "", "Invalid listener port"},
    {"tcp, /", -43, "tcp", 0, "", "", "Invalid listener port"},
    {"tcp, 99999999999", -43, "tcp", 0, "", "", "Invalid listener port"},
    {"", -1, "", 0, "", "", "Invalid parameter!"},
};

TEST(ListenerConfigTest, ParsesListenerStrings)
{
    for (const stCase& c : kCases)
    {
        SCOPED_TRACE(c.text);
        // A new object per row, so that a value stored by an earlier row can't make a later one
        // pass.
        CListenerConfig config;
        EXPECT_EQ(CListenerConfig::CreateFromString(PString(c.text), config), c.result);
        PString error;
        config.GetMessage(error);
        if (c.result == 1)
        {
            // Wrapped in std::string so that the characters are compared and not two pointers.
            EXPECT_EQ(std::string(config.GetType().c_str()), c.type);
            EXPECT_EQ(config.GetPort(), c.port);
            EXPECT_EQ(std::string(config.GetBindAddress().c_str()), c.bind);
            EXPECT_EQ(std::string(config.GetProtocol().c_str()), c.protocol);
        }
        else
        {
            EXPECT_EQ(std::string(error.c_str()), c.error);
            // For "tcp, 70000" the type was stored before the port was refused, so "tcp" is
            // expected; for "TCP, 8000" it stays empty.
            EXPECT_EQ(std::string(config.GetType().c_str()), c.type) << "fields stored before the failure stay";
        }
    }
}

TEST(ListenerConfigTest, CopiesAreIndependent)
{
    CListenerConfig a;
    ASSERT_EQ(CListenerConfig::CreateFromString(PString("ssl, 9000/127.0.0.1, wq"), a), 1);
    CListenerConfig b = a;
    // Only the copy is changed, so reading 9000 from the source shows that the two are separate.
    b.SetPort(1);
    EXPECT_EQ(a.GetPort(), 9000);
    EXPECT_EQ(std::string(b.GetBindAddress().c_str()), "127.0.0.1");
}
} // namespace

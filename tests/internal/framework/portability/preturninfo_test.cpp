/*
 * Checks how P_setInfoMessage fills the fixed message buffer of a stP_RETURNINFO: the cut at 255
 * characters, the refusal of null or empty arguments, and a source that lies inside the
 * destination.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "preturninfo.h"

TEST(SetInfoMessage, CutsAt255AndTerminates)
{
    struct Case
    {
        size_t length;
        size_t kept;
    } cases[] = {{1, 1}, {255, 255}, {256, 255}, {300, 255}};
    for (const auto& c : cases)
    {
        std::string text(c.length, 'x');
        stP_RETURNINFO info;
        // Fills the buffer with a non-zero byte first, so the terminator that strlen finds must
        // come from the call.
        memset(info.m_szMessage, 'z', sizeof(info.m_szMessage));
        EXPECT_EQ(1, P_setInfoMessage(text.c_str(), info.m_szMessage));
        EXPECT_EQ(c.kept, strlen(info.m_szMessage)) << c.length;
        EXPECT_EQ(0, info.m_szMessage[P_RETURNINFO_SIZE - 1]);
    }
}

TEST(SetInfoMessage, RefusesNullAndEmptyLeavingBuffer)
{
    stP_RETURNINFO info;
    strcpy(info.m_szMessage, "kept");
    EXPECT_EQ(-1, P_setInfoMessage(nullptr, info.m_szMessage));
    EXPECT_EQ(-1, P_setInfoMessage("", info.m_szMessage));
    EXPECT_EQ(-1, P_setInfoMessage("text", nullptr));
    EXPECT_STREQ("kept", info.m_szMessage);
}

TEST(SetInfoMessage, TextInsideItsOwnBuffer)
{
    stP_RETURNINFO info;
    strcpy(info.m_szMessage, "abcdef");
    // Source and destination overlap: moving "cdef" to the front must not overwrite bytes that are
    // still to be read.
    EXPECT_EQ(1, P_setInfoMessage(info.m_szMessage + 2, info.m_szMessage));
    EXPECT_STREQ("cdef", info.m_szMessage);
}

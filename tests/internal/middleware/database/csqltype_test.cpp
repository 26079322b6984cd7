/*
 * Checks the lookup between database type names and numbers, and how statements, connections and
 * pool entries pass module handles on when they are copied. The handles are just the address of a
 * local int, so these tests load no driver module. Lookups return 1 on a hit and -9 on a miss.
 */
#include <gtest/gtest.h>

#include "cconnection.h"
#include "cdbpooldata.h"
#include "csqltype.h"
#include "cstatement.h"

TEST(SqlType, NamesAndNumbersBothWays)
{
    const char* const names[] = {"Oracle", "SQLServer", "Teradata",  "SQLite",
                                 "DB2",    "Informix",  "PostgreSQL"};
    for (unsigned int i = 0; i < 7; ++i)
    {
        unsigned int number = 0;
        EXPECT_EQ(1, CSqlType::GetTypeNumber(names[i], number)) << names[i];
        // Numbers start at 1: Oracle at index 0 has number 1, PostgreSQL at index 6 has number 7.
        EXPECT_EQ(i + 1, number);
        PString name;
        EXPECT_EQ(1, CSqlType::GetTypeString(i + 1, name));
        EXPECT_STREQ(names[i], name.c_str());
    }
}

TEST(SqlType, UnknownNamesAndNumbers)
{
    for (const char* text : {"sqlite", "ORACLE", "postgresql", "", "SQLite "})
    {
        // The preset 5 shows that a miss writes 0 instead of leaving the caller's value. One
        // trailing space is enough to miss.
        unsigned int number = 5;
        EXPECT_EQ(-9, CSqlType::GetTypeNumber(text, number)) << text;
        EXPECT_EQ(0u, number);
    }
    for (unsigned int number : {0u, 8u, 0xFFFFFFFFu})
    {
        PString name("stale");
        EXPECT_EQ(-9, CSqlType::GetTypeString(number, name));
        EXPECT_EQ(0u, name.size());
    }
}

TEST(Handles, CopiesNameTheSameModuleHandle)
{
    CStatement open;
    int marker = 0;
    *open.GetHandleAddress() = &marker;
    CStatement copy(open);
    int isOpen = 0;
    EXPECT_EQ(1, copy.IsOpen(isOpen));
    EXPECT_EQ(1, isOpen);
    EXPECT_EQ(open.GetHandle(), copy.GetHandle());
    CStatement closed;
    closed.IsOpen(isOpen);
    EXPECT_EQ(0, isOpen);
    // The copy was open until now, so reading 0 afterwards shows that assignment takes over an
    // empty handle too.
    copy = closed;
    copy.IsOpen(isOpen);
    EXPECT_EQ(0, isOpen);

    CConnection connection;
    *connection.GetHandleAddress() = &marker;
    CConnection other;
    other = connection;
    EXPECT_EQ(&marker, other.GetHandle());
}

TEST(PoolData, KeepsTheConnectionAndWhenItCameBack)
{
    int marker = 0;
    CConnection connection;
    *connection.GetHandleAddress() = &marker;
    CDBPoolData data;
    // Storing stamps the entry with the current time, so the stamp must lie between this reading
    // and the final one.
    const long long before = CTime::GetCurrentTime();
    EXPECT_EQ(1, data.SetPoolData(connection));
    CDBPoolData copy(data);
    CConnection out;
    EXPECT_EQ(1, copy.GetPoolData(out));
    EXPECT_EQ(&marker, out.GetHandle());
    CTime when(0);
    EXPECT_EQ(1, copy.GetAccessTime(when));
    EXPECT_GE(when.GetSeconds(), before);
    EXPECT_LE(when.GetSeconds(), CTime::GetCurrentTime());
}

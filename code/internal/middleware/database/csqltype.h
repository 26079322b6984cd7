#pragma once

#include "pstring.h"

// Database type names and numbers: 1 "Oracle", 2 "SQLServer", 3 "Teradata",
// 4 "SQLite", 5 "DB2", 6 "Informix", 7 "PostgreSQL".
class CSqlType
{
public:
    static constexpr unsigned int eSQLite = 4;
    static constexpr unsigned int eInformix = 6;

    virtual ~CSqlType() = default;
    // Exact, case-sensitive name. 1; -9 with number 0 for any other text.
    static int GetTypeNumber(const PString& name, unsigned int& number);
    // 1 with the name of 1 to 7; -9 with the empty text otherwise.
    static int GetTypeString(unsigned int number, PString& name);
};

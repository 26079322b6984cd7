/*
 * Translates between database type names and their numbers by position in one list.
 */
#include "csqltype.h"

#include "creturncode.h"

namespace
{
// The number is the position plus one, so "SQLite" at index 3 is 4, matching eSQLite; reordering
// would break that constant and eInformix.
const char* const kNames[] = {"Oracle", "SQLServer", "Teradata", "SQLite", "DB2", "Informix", "PostgreSQL"};
constexpr unsigned int kCount = sizeof(kNames) / sizeof(kNames[0]);
} // namespace

int CSqlType::GetTypeNumber(const PString& name, unsigned int& number)
{
    for (unsigned int i = 0; i < kCount; ++i)
    {
        if (name == PString(kNames[i]))
        {
            number = i + 1;
            return RC_SUCCESS;
        }
    }
    number = 0;
    return RC_NOT_SUPPORTED;
}

int CSqlType::GetTypeString(unsigned int number, PString& name)
{
    if (number < 1 || number > kCount)
    {
        name = PString();
        return RC_NOT_SUPPORTED;
    }
    name = PString(kNames[number - 1]);
    return RC_SUCCESS;
}

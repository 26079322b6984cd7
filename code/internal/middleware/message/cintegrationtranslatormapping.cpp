/*
 * Keeps field tables in a fixed array filled in call order and finds them by a linear search on
 * the message id. SetFields copies rows in; GetFields hands out pointers into the array, valid as
 * long as this object.
 */
#include "cintegrationtranslatormapping.h"

#include <cstring>

#include "creturncode.h"

int CIntegrationTranslatorMapping::SetFields(unsigned int id, unsigned int count,
                                             const stTranslatorFieldTag_* rows)
{
    if (rows == nullptr && count != 0)
    {
        return RC_INVALID_PARAMETER;
    }
    if (m_ui4Count >= m_ui4MaxTables)
    {
        return RC_FAILED;
    }
    stTable& table = m_tables[m_ui4Count];
    table.m_ui4Id = id;
    // Rows past the limit are dropped without an error: a count of 60 stores 50 and still returns
    // RC_SUCCESS.
    table.m_ui4Count = count < m_ui4MaxRows ? count : m_ui4MaxRows;
    // An empty table may come with null rows, which must not reach memcpy.
    if (table.m_ui4Count != 0)
    {
        std::memcpy(table.m_rows, rows, table.m_ui4Count * sizeof(stTranslatorFieldTag_));
    }
    ++m_ui4Count;
    return RC_SUCCESS;
}

int CIntegrationTranslatorMapping::GetFields(unsigned int id, unsigned int& count,
                                             stTranslatorFieldTag_** rows)
{
    if (rows == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    for (unsigned int i = 0; i < m_ui4Count; ++i)
    {
        if (m_tables[i].m_ui4Id == id)
        {
            count = m_tables[i].m_ui4Count;
            *rows = m_tables[i].m_rows;
            return RC_SUCCESS;
        }
    }
    // `count` and `*rows` keep the caller's values here.
    return RC_FAILED;
}

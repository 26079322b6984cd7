#pragma once

// One row of a field table of the integration body: the n-th field of a
// body belongs to the element and attribute of the n-th row.
struct stTranslatorFieldTag_
{
    char m_szElementName[50];
    char m_szAttributeName[50];
    int m_i4Kind;
};

enum eTranslatorFieldKind : int
{
    eFieldText = 0,    // the bytes of a text, no terminator; read up to a zero byte
    eFieldBinary = 1,  // raw bytes; upper-case hexadecimal text inside the message
    eFieldInteger = 2, // always 4 bytes; decimal text inside the message
};

// The field tables of one translator, selected by message id alone
// (request and response tables side by side).
class CIntegrationTranslatorMapping
{
public:
    static const unsigned int m_ui4MaxTables = 50;
    static const unsigned int m_ui4MaxRows = 50;

    CIntegrationTranslatorMapping() : m_ui4Count(0) {}
    CIntegrationTranslatorMapping(const CIntegrationTranslatorMapping&) = delete;
    CIntegrationTranslatorMapping& operator=(const CIntegrationTranslatorMapping&) = delete;
    virtual ~CIntegrationTranslatorMapping() = default;

    // Stores a copy of at most 50 rows as a new table under `id`. 1; 0 when
    // 50 tables are stored already; -1 for null rows with a count. A second
    // table under an id is stored but never found.
    int SetFields(unsigned int id, unsigned int count, const stTranslatorFieldTag_* rows);
    // The first table stored under `id`, rows owned by the store. 1; 0 when
    // no table has the id; -1 for a null `rows`.
    int GetFields(unsigned int id, unsigned int& count, stTranslatorFieldTag_** rows);

private:
    struct stTable
    {
        unsigned int m_ui4Id;
        unsigned int m_ui4Count;
        stTranslatorFieldTag_ m_rows[m_ui4MaxRows];
    };

    // Left uninitialised beyond what SetFields fills: only used rows are read.
    stTable m_tables[m_ui4MaxTables];
    unsigned int m_ui4Count;
};

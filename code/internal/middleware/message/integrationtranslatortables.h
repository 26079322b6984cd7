#pragma once

#include <cstring>
#include <vector>

#include "cintegrationtranslatormapping.h"

// The field tables the integration translator's files share: built once per
// process and only read afterwards.
namespace integrationtables
{
// What a translator uses of the table of one id, found without scanning
// the store: its rows, whether its element names are unique, and each row's
// names as the known texts, which the names a translator holds are too, so
// equal names mostly compare as equal pointers.
struct stIdTable
{
    unsigned int m_ui4Id = 0;
    unsigned int m_ui4Count = 0;
    stTranslatorFieldTag_* m_pRows = nullptr;
    bool m_bUnique = false;
    std::vector<const char*> m_elements;
    std::vector<const char*> m_attributes;
};

// The tables of every request and response id, shared by all translators.
CIntegrationTranslatorMapping& SharedMapping();
// The known text of a name of the tables, null for any other name.
const char* KnownName(const char* name);
// The first table of that id, null when there is none.
const stIdTable* IdTable(unsigned int id);

// Names compared where most differ in their first letter or are the same
// table text: the call of a full comparison only when it can decide.
inline bool SameName(const char* a, const char* b)
{
    return a == b || (a[0] == b[0] && std::strcmp(a, b) == 0);
}
} // namespace integrationtables

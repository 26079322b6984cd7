#pragma once

#include <map>

#include "cbaseobject.h"
#include "cconfigfile.h"
#include "cdatabaseconfigitem.h"

// The configured databases, one item per configuration section
// ("repository" required, "keystore" and "rulecache" optional).
class CDatabaseConfig : public CBaseObject
{
public:
    CDatabaseConfig() = default;
    CDatabaseConfig(const CDatabaseConfig& other) = default;
    CDatabaseConfig& operator=(const CDatabaseConfig& other) = default;
    ~CDatabaseConfig() override = default;

    // 1; the file loader's failure ("Failed to load cfg file"); the
    // "repository" section's failure (-8 a missing key, -9 an unknown type),
    // nothing stored then. A faulty optional section is skipped.
    int Load(const PString& path);
    // 1; -5 "File already exists" for a non-empty file without force; the
    // open's result ("Failed to open file"); 0 "Failed to write file" when
    // the text could not be written whole.
    int Save(const PString& path, unsigned char force);
    // 1 with a copy of the item; -8 (item unchanged).
    int GetConfigByName(const PString& section, CDatabaseConfigItem& item) const;
    // Inserts or replaces. 1.
    int SetConfig(const PString& section, const CDatabaseConfigItem& item);

private:
    std::map<PString, CDatabaseConfigItem> m_mapItems;
};

// Reads one database section into the item; 1, or the failing lookup's
// result (-9 for an unknown type). Fields read before a failure stay. A
// "retryconnect" other than plain digits from 0 to 100 and a "tableowner"
// the statement builders refuse are logged at SEVERE with the section name;
// the count then falls back to 0, the owner is kept.
int GetSectionValues(const CConfigFile& file, const PString& section, CDatabaseConfigItem& item);

#pragma once

#include <deque>
#include <map>

#include "pstring.h"

// One configuration pair as CConfigFile keeps it.
struct _stConfigParameterTag
{
    PString m_sKey;
    PString m_sValue;
};

typedef std::deque<_stConfigParameterTag> ConfigParameterList;

// The parsed configuration file plus defaults registered section by section.
// Lookups ask the loaded file first and the defaults second, key by key.
// Filled during start-up by one thread; read-only (and lock-free) afterwards.
class CConfigFile
{
public:
    CConfigFile();
    virtual ~CConfigFile() = default;

    // Reads the file, replacing what an earlier Load gave. 1, or the reader's
    // failure (-8 missing, -7 syntax, -16 long section name, -1 empty, -6 no
    // right, 0 other, -14 memory), which is also logged and printed.
    int Load(const PString& path);
    // 1 with the value; -8 when neither file nor defaults have it (value unchanged).
    int GetValue(const PString& section, const PString& key, PString& value) const;
    // Appends defaults to the section's; an earlier default keeps precedence.
    // -1 for an empty section name or list.
    int SetDefaultParameters(const PString& section, const ConfigParameterList& parameters);
    // The loaded section in file order, else the section's defaults; -8 for neither.
    int GetParameterList(const PString& section, ConfigParameterList& parameters) const;
    PString GetFilename() const { return m_sFileName; }
    bool GetIsLoaded() const { return m_bLoaded; }

private:
    typedef std::map<PString, ConfigParameterList> SectionMap;

    static const _stConfigParameterTag* find(const SectionMap& map, const PString& section,
                                             const PString& key);

    PString m_sFileName;
    bool m_bLoaded;
    SectionMap m_mapDefaults;
    SectionMap m_mapSections;
};

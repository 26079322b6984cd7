/*
 * Turns the linked section list from readConfigFile into a map of key and value lists and answers
 * lookups from it, with a second map of registered defaults behind it. Load fills the first map
 * and SetDefaultParameters the second; neither touches the other's map, so they may run in either
 * order. GetValue falls back to the defaults for a single key, GetParameterList only for a whole
 * section.
 */
#include "cconfigfile.h"

#include <cstdio>

#include "cbaselogger.h"
#include "configreader.h"
#include "creturncode.h"

CConfigFile::CConfigFile() : m_bLoaded(false) {}

int CConfigFile::Load(const PString& path)
{
    // Dropped before the read, so after a failed reload the old sections are gone and lookups see
    // the defaults alone.
    if (m_bLoaded)
        m_mapSections.clear();
    m_sFileName = path;

    stConfigSection* list = nullptr;
    int line = 0;
    const int rc = readConfigFile(path.c_str(), &list, &line);
    if (rc == RC_SUCCESS)
    {
        for (const stConfigSection* s = list; s != nullptr; s = s->m_pNext)
        {
            // A header without entries stores nothing: its section still falls back to the
            // defaults, and an earlier header of the same name keeps its pairs.
            ConfigParameterList pairs;
            for (const stConfigEntry* e = s->m_pFirstEntry; e != nullptr; e = e->m_pNext)
                pairs.push_back({PString(e->m_szKey), PString(e->m_szValue)});
            // A repeated header replaces what the earlier one gave.
            if (!pairs.empty())
                m_mapSections[PString(s->m_szName)] = pairs;
        }
        destroyConfigSectionList(&list);
        m_bLoaded = true;
        return RC_SUCCESS;
    }

    PString message = path;
    eLogLevelTag level;
    if (rc == RC_NOT_FOUND)
    {
        message += PString(": File not found");
        level = eLogLevelTag::INFO;
    }
    else
    {
        message += PString(": Error on line ");
        // Only a syntax error has a line to report; the other failures print 0.
        message += PString(rc == RC_PARSE_ERROR ? line : 0);
        level = eLogLevelTag::SEVERE;
    }
    CBaseLogger::GetInstance()->Log(level, message);
    // The log file is usually not open yet at this point.
    printf("%s\n", message.c_str());
    fflush(stdout);
    return rc;
}

const _stConfigParameterTag* CConfigFile::find(const SectionMap& map, const PString& section,
                                               const PString& key)
{
    const auto it = map.find(section);
    if (it == map.end())
        return nullptr;
    // The scan stops at the first match, so the earliest of several equal keys counts.
    for (const auto& pair : it->second)
    {
        if (pair.m_sKey == key)
            return &pair;
    }
    return nullptr;
}

int CConfigFile::GetValue(const PString& section, const PString& key, PString& value) const
{
    const _stConfigParameterTag* pair = find(m_mapSections, section, key);
    if (pair == nullptr)
        pair = find(m_mapDefaults, section, key);
    if (pair == nullptr)
        return RC_NOT_FOUND;
    value = pair->m_sValue;
    return RC_SUCCESS;
}

int CConfigFile::SetDefaultParameters(const PString& section, const ConfigParameterList& parameters)
{
    if (section.size() == 0 || parameters.empty())
        return RC_INVALID_PARAMETER;
    ConfigParameterList& target = m_mapDefaults[section];
    target.insert(target.end(), parameters.begin(), parameters.end());
    return RC_SUCCESS;
}

int CConfigFile::GetParameterList(const PString& section, ConfigParameterList& parameters) const
{
    auto it = m_mapSections.find(section);
    // A section found in the file hides all its defaults here. With a=1 in the file and defaults
    // a=0 and b=2, the list holds only a=1, while GetValue still finds b=2.
    if (it == m_mapSections.end())
    {
        it = m_mapDefaults.find(section);
        if (it == m_mapDefaults.end())
            return RC_NOT_FOUND;
    }
    parameters = it->second;
    return RC_SUCCESS;
}

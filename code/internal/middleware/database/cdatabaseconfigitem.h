/*
 * Holds the settings of one database as plain values, filled through setters and read through
 * getters. The setters check nothing, so range and owner checks belong to the code that fills the
 * item. ToString writes the current values under the section name.
 */
#pragma once

#include "cbaseobject.h"
#include "pstring.h"

// How to reach one configured database: its type, driver module,
// connection name, table owner, credentials file, connection retries and
// the in-memory switch.
class CDatabaseConfigItem : public CBaseObject
{
public:
    CDatabaseConfigItem() = default;
    CDatabaseConfigItem(const CDatabaseConfigItem& other) = default;
    CDatabaseConfigItem& operator=(const CDatabaseConfigItem& other) = default;
    ~CDatabaseConfigItem() override = default;

    PString GetSection() const { return m_sSection; }
    void SetSection(const PString& section) { m_sSection = section; }
    unsigned int GetSqlType() const { return m_ui4SqlType; }
    void SetSqlType(unsigned int type) { m_ui4SqlType = type; }
    PString GetModuleName() const { return m_sModuleName; }
    void SetModuleName(const PString& name) { m_sModuleName = name; }
    PString GetDbConName() const { return m_sDbConName; }
    void SetDbConName(const PString& name) { m_sDbConName = name; }
    PString GetTableOwner() const { return m_sTableOwner; }
    void SetTableOwner(const PString& owner) { m_sTableOwner = owner; }
    PString GetDbUserPasswordFile() const { return m_sDbUserPasswordFile; }
    void SetDbUserPasswordFile(const PString& path) { m_sDbUserPasswordFile = path; }
    unsigned int GetRetryConnect() const { return m_ui4RetryConnect; }
    void SetRetryConnect(unsigned int count) { m_ui4RetryConnect = count; }
    unsigned int GetUseInMemoryDb() const { return m_ui4UseInMemoryDb; }
    void SetUseInMemoryDb(unsigned int flag) { m_ui4UseInMemoryDb = flag; }

    // The item as a configuration-file section, each line ended by "\n".
    PString ToString() const;

private:
    PString m_sSection;
    unsigned int m_ui4SqlType = 1;
    PString m_sModuleName;
    PString m_sDbConName;
    PString m_sTableOwner;
    PString m_sDbUserPasswordFile;
    // Applies to items built in code; GetSectionValues replaces it, with 0 when the key is absent.
    unsigned int m_ui4RetryConnect = 3;
    // CDatabaseHandler acts on the value 1 only, and only for SQLite. GetSectionValues leaves this
    // field as it is.
    unsigned int m_ui4UseInMemoryDb = 0;
};

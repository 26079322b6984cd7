/*
 * Turns the database sections of a configuration file into a map of items and writes that map back
 * as text. Load parses the file once and hands one section after another to GetSectionValues,
 * which checks the values and fills an item; the item enters the map only when its whole section
 * was read. Lookup and replacement then work on the map alone, and Save joins the text of its
 * items. Credentials files are carried as paths and not opened here.
 */
#include "cdatabaseconfig.h"

#include "cbaselogger.h"
#include "cbasesql.h"
#include "cfile.h"
#include "creturncode.h"
#include "csqltype.h"

namespace
{
// Each failed attempt is followed by a pause of seconds, so the count is
// kept small.
constexpr unsigned int kMaxRetryConnect = 100;
constexpr unsigned int kDefaultRetryConnect = 0;

// Plain decimal digits within 0..kMaxRetryConnect; a sign, blanks or a
// number out of range are refused.
bool parseRetryConnect(const PString& value, unsigned int& count)
{
    // The length limit keeps the number below 1000, so it cannot overflow before the range check.
    // Leading zeros pass within three digits: "007" gives 7, while "0100" is refused.
    if (value.size() == 0 || value.size() > 3)
    {
        return false;
    }
    unsigned int n = 0;
    for (unsigned int i = 0; i < value.size(); ++i)
    {
        const char c = value[static_cast<int>(i)];
        if (c < '0' || c > '9')
        {
            return false;
        }
        n = n * 10 + static_cast<unsigned int>(c - '0');
    }
    // The count is written only after this check, so a refused "101" leaves the caller's default
    // in place.
    if (n > kMaxRetryConnect)
    {
        return false;
    }
    count = n;
    return true;
}

void logSevere(const PString& text)
{
    CBaseLogger::GetInstance()->Log(eLogLevelTag::SEVERE, text);
}
} // namespace

int GetSectionValues(const CConfigFile& file, const PString& section, CDatabaseConfigItem& item)
{
    item.SetSection(section);
    PString value;
    int rc = file.GetValue(section, "sqltype", value);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    unsigned int type = 0;
    if (CSqlType::GetTypeNumber(value, type) != RC_SUCCESS)
    {
        return RC_NOT_SUPPORTED;
    }
    item.SetSqlType(type);

    rc = file.GetValue(section, "modulename", value);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    item.SetModuleName(value);
    rc = file.GetValue(section, "dbconname", value);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    item.SetDbConName(value);

    // This default also serves when the key is absent; a lookup failure of another kind ends the
    // read.
    unsigned int retries = kDefaultRetryConnect;
    rc = file.GetValue(section, "retryconnect", value);
    if (rc == RC_SUCCESS)
    {
        if (!parseRetryConnect(value, retries))
        {
            logSevere(PString("Invalid retryconnect value \"") + value + "\" in section " + section +
                      " (0 to " + PString(kMaxRetryConnect) + "); using " + PString(kDefaultRetryConnect));
        }
    }
    else if (rc != RC_NOT_FOUND)
    {
        return rc;
    }
    item.SetRetryConnect(retries);

    PString owner;
    rc = file.GetValue(section, "tableowner", owner);
    if (rc != RC_SUCCESS && rc != RC_NOT_FOUND)
    {
        return rc;
    }
    // Kept as written, but every statement would refuse it: say so now.
    if (!CBaseSql::IsValidTableOwner(owner))
    {
        logSevere(PString("Invalid tableowner value \"") + owner + "\" in section " + section +
                  ": statements will fail");
    }
    item.SetTableOwner(owner);

    // The default path is in place before the lookup because a missing key is no failure here.
    PString credentials("./dbup.bin");
    rc = file.GetValue(section, "dbuserpassword", credentials);
    if (rc != RC_SUCCESS && rc != RC_NOT_FOUND)
    {
        return rc;
    }
    item.SetDbUserPasswordFile(credentials);
    return RC_SUCCESS;
}

// The map is not emptied first: an item from an earlier Load or SetConfig stays when its optional
// section is missing or faulty.
int CDatabaseConfig::Load(const PString& path)
{
    CConfigFile file;
    int rc = file.Load(path);
    if (rc != RC_SUCCESS)
    {
        SetErrorInfo(PString("Failed to load cfg file"));
        return rc;
    }
    // One work item can serve all sections because a successful read sets the same fields each
    // time, so a stored item keeps nothing of the section read before it.
    CDatabaseConfigItem work;
    rc = GetSectionValues(file, "repository", work);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    m_mapItems["repository"] = work;
    for (const char* optional : {"keystore", "rulecache"})
    {
        if (GetSectionValues(file, optional, work) == RC_SUCCESS)
        {
            m_mapItems[optional] = work;
        }
    }
    return RC_SUCCESS;
}

int CDatabaseConfig::Save(const PString& path, unsigned char force)
{
    unsigned int size = 0;
    // A file whose size cannot be read counts as not there, and an empty one is overwritten
    // without force.
    if (CFile::GetFileSize(path, size) == RC_SUCCESS && size != 0 && force == 0)
    {
        SetErrorInfo(PString("File already exists"));
        return RC_ALREADY_EXISTS;
    }
    // The text is complete before the file is opened, since mode "w" empties an existing file.
    PString text;
    for (const auto& entry : m_mapItems)
    {
        text += entry.second.ToString() + "\n\n";
    }
    CFile file;
    int rc = file.Open(path.c_str(), "w");
    if (rc != RC_SUCCESS)
    {
        SetErrorInfo(PString("Failed to open file"));
        return rc;
    }
    if (text.size() > 0)
    {
        unsigned int written = 0;
        rc = file.Write(reinterpret_cast<const unsigned char*>(text.c_str()), text.size(), &written);
        // A reported success with fewer bytes than asked for counts as a failure too.
        if (rc != RC_SUCCESS || written != text.size())
        {
            file.Close();
            SetErrorInfo(PString("Failed to write file"));
            return RC_FAILED;
        }
    }
    if (file.Flush() != RC_SUCCESS)
    {
        file.Close();
        SetErrorInfo(PString("Failed to write file"));
        return RC_FAILED;
    }
    file.Close();
    return RC_SUCCESS;
}

int CDatabaseConfig::GetConfigByName(const PString& section, CDatabaseConfigItem& item) const
{
    const auto it = m_mapItems.find(section);
    if (it == m_mapItems.end())
    {
        return RC_NOT_FOUND;
    }
    item = it->second;
    return RC_SUCCESS;
}

int CDatabaseConfig::SetConfig(const PString& section, const CDatabaseConfigItem& item)
{
    m_mapItems[section] = item;
    return RC_SUCCESS;
}

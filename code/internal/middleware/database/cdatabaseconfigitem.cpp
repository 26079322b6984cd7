/*
 * Writes a database item as a configuration section of key=value lines, with the type number
 * turned back into its name.
 */
#include "cdatabaseconfigitem.h"

#include "csqltype.h"

PString CDatabaseConfigItem::ToString() const
{
    PString typeName;
    CSqlType::GetTypeString(m_ui4SqlType, typeName);
    PString text = PString("[") + m_sSection + "]\n";
    text += PString("sqltype=") + typeName + "\n";
    text += PString("modulename=") + m_sModuleName + "\n";
    text += PString("dbconname=") + m_sDbConName + "\n";
    // An empty owner or credentials path gives a line starting with "#", which shows the key
    // without setting a value.
    if (m_sTableOwner.size() == 0)
    {
        text += "#tableowner=<tableowner>\n";
    }
    else
    {
        text += PString("tableowner=") + m_sTableOwner + "\n";
    }
    if (m_sDbUserPasswordFile.size() == 0)
    {
        text += "#dbuserpassword=\n";
    }
    else
    {
        text += PString("dbuserpassword=") + m_sDbUserPasswordFile + "\n";
    }
    text += PString("retryconnect=") + PString(m_ui4RetryConnect) + "\n";
    text += PString("inmemory=") + PString(m_ui4UseInMemoryDb) + "\n";
    return text;
}

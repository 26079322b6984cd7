/*
 * Builds one audit log record from codes and texts, then writes it as a "log" element and reads it
 * back. Setters store the raw values; the title and description can be derived from them, so the
 * return code, data access, mask setting and protected item must be set before SetTitle and
 * SetDescription are called with empty text. Encode goes through the message translator and Print
 * straight to an XML writer, and both must produce the same elements. The Compose and Text helpers
 * work from their arguments alone, without a record.
 */
#include "clogmdc.h"

#include "cmdcfields.h"
#include "cmessagetranslator.h"
#include "creturncode.h"
#include "cxmltextwriter.h"

namespace
{
// One row of the table below, which ReturnCodeText searches by code; the texts are literals, so
// pointers to them stay valid for the whole run.
struct stCodeText
{
    unsigned int code;
    const char* text;
};

// Texts the audit server shows for the protector's return codes.
const stCodeText kReturnCodeTexts[] = {
    {1, "The username could not be found in the policy in shared memory."},
    {2, "The data element could not be found in the policy in shared memory."},
    {3, "The user does not have the appropriate permissions to perform the requested operation."},
    {4, "Tweak is null."},
    {5, "Integrity check failed."},
    {6, "Data protection was successful."},
    {7, "Data protection failed."},
    {8, "Data unprotect operation was successful."},
    {9, "Data unprotect operation failed."},
    {10, "The User has appropriate permissions to perform the requested operation but no data has been "
         "protected/unprotected."},
    {11, "Data unprotect operation was successful with use of an inactive keyid."},
    {12, "Input is null or not within allowed limits."},
    {13, "Internal error occurring in a function call after the Zav Provider has been opened."},
    {14, "Failed to load data encryption key"},
    {15, "Tweak input is too long"},
    {17, "Failed to initialize the ZAV - This is a fatal error"},
    {19, "Unsupported tweak action for the specified fpe dataelement"},
    {20, "Failed to allocate memory."},
    {21, "Input or output buffer is too small."},
    {22, "Data is too short to be protected/unprotected."},
    {23, "Data is too long to be protected/unprotected."},
    {25, "Username too long."},
    {26, "Unsupported algorithm or unsupported action for the specific data element."},
    {27, "Application has been authorized."},
    {28, "Application has not been authorized."},
    {31, "The policy in shared memory is empty."},
    {32, "Delete operation was successful."},
    {33, "Delete operation failed."},
    {34, "Create operation was successful."},
    {35, "Create operation failed."},
    {36, "Manage protection operation was successful."},
    {37, "Manage protection operation failed."},
    {39, "The policy in shared memory is locked. This can be caused by a disk full alert."},
    {44, "The content of the input data is not valid."},
    {45, "Used for Access Counter type of audit records."},
    {46, "Used for z/OS Query Default Data element when policy name is not found"},
    {47, "Access Key security groups not found"},
    {48, "Rule Set not found"},
    {49, "Unsupported input encoding for the specific data element."},
    {50, "Policy created."},
    {52, "Policy deleted."},
    {56, "Policy role created."},
    {57, "Access revoked for users having mask conflict."},
    {71, "Policy deployed."},
    {75, "Policy datastore added"},
    {76, "Policy changed state."},
    {78, "Key created."},
    {80, "Policy deploy failed."},
    {81, "Policy deploy started."},
    {82, "Policy deploy ended."},
    {83, "Token deploy failed."},
    {84, "Token deployed successful."},
    {85, "Key(s) exported."},
    {86, "Policy deploy warning."},
    {100, "Password changed."},
    {101, "Datastore created."},
    {103, "Datastore deleted."},
    {106, "Membersource deleted."},
    {107, "Mask created."},
    {108, "Mask deleted."},
    {109, "Securitycoordinate deleted."},
    {110, "Securitycoordinate created."},
    {111, "Role created."},
    {112, "Role deleted."},
    {113, "External source created."},
    {115, "External source deleted."},
    {116, "All roles resolved."},
    {117, "Role resolved."},
    {118, "Role groupmember resolved."},
    {119, "Trusted application created."},
    {120, "Trusted application deleted."},
    {140, "Disk full alert."},
    {141, "Disk full warning."},
    {144, "Login success."},
    {145, "Login failed."},
    {146, "Logout success"},
    {150, "Dataelement key created."},
    {151, "Dataelement key deleted."},
    {152, "To many keys created."},
    {156, "Policy is compromised."},
    {157, "Failed to import some users."},
    {158, "Policy successfully imported"},
    {159, "Failed to import policy"},
    {160, "FIELD_MISMATCH"},
    {161, "Deleting the Invalid ACL Entry from the Cache Store"},
    {162, "The ACL Entries Mismatches.Replacing the ACL Entry in Cache  with Active Store Entry"},
    {163, "INVALID_ENTRY"},
    {164, "EVENT_RECEIVED"},
    {165, "CACHE_UPDATED"},
    {166, "Integrity check failed on meteringfile"},
    {167, "Audit input validation failed"},
};

// Answer for a code with no row in the table, such as 0 or 16.
const char* const kUnknownError = "Unknown error";

// Both ends belong to the range: InRange(37, 32, 37) is true and InRange(38, 32, 37) is false.
bool InRange(unsigned int value, unsigned int low, unsigned int high)
{
    return value >= low && value <= high;
}

// Codes whose title starts with the data-access text.
bool IsDataAccessCode(unsigned int code)
{
    return InRange(code, 1, 3) || InRange(code, 6, 11) || InRange(code, 32, 37) || code == 45;
}

// The delete, create and manage protection codes, for which ComposeDescription presents the
// protected item as a file name. They are also data-access codes, so their titles carry the access
// text.
bool IsFileCode(unsigned int code)
{
    return InRange(code, 32, 37);
}

// Borrows the characters without copying, so the view must not outlive the text or be used after
// the text changes.
std::string_view View(const PString& text)
{
    return std::string_view(text.c_str(), text.length());
}

// An empty text produces no attribute, so a reader cannot tell an empty field from one that was
// not set.
void AddText(CMessageAttributeList& list, const char* key, const PString& text)
{
    if (text.length() != 0)
    {
        list.Add(CMessageAttribute(PString(key), text));
    }
}

// Unlike a text, a number is written even when it is 0.
void AddNumber(CMessageAttributeList& list, const char* key, unsigned int value)
{
    list.Add(CMessageAttribute(PString(key), value));
}

// The printed forms of AddText and AddNumber.
void PrintText(CXmlTextWriter& writer, const char* key, const PString& text)
{
    if (text.length() != 0)
    {
        writer.Attribute(key, text);
    }
}

// Widening to long long keeps large unsigned values positive: 4294967295 is printed as such and
// not as -1.
void PrintNumber(CXmlTextWriter& writer, const char* key, unsigned int value)
{
    writer.Attribute(key, static_cast<long long>(value));
}
} // namespace

// The date and time start at -1 in every field through their own constructor, while Clear sets
// them to 0.
CLogMdc::CLogMdc()
    : m_ui4ReturnCode(0), m_ui4Severity(0), m_ui4StatementNumber(0), m_ui4RequestNumber(0), m_ui4SessionId(0),
      m_ui4Vendor(0), m_ui4SecurityCoordinateId(0), m_ui4EventType(0)
{
}

// Returns the record to an empty state so that nothing of one event shows up in the next. A text
// member added to the class has to be added to this table too, or its old value would carry over.
void CLogMdc::Clear()
{
    // Emptied in place: a record refilled for every event keeps its storage.
    PString* const texts[] = {&m_sDatastoreName,   &m_sDataAccess,  &m_sDataElement, &m_sOperation,
                              &m_sProtectedItem,   &m_sDescription, &m_sVersion,     &m_sPolicyName,
                              &m_sHexRowId,        &m_sProductId,   &m_sUserIp,      &m_sMaskSetting,
                              &m_sProtocolVersion, &m_sTitle,       &m_sServerName,  &m_sServerIp,
                              &m_sServerPort,      &m_sLoginName};
    for (PString* text : texts)
    {
        text->erase(0);
    }
    m_ui4ReturnCode = 0;
    m_ui4Severity = 0;
    m_ui4StatementNumber = 0;
    m_ui4RequestNumber = 0;
    m_ui4SessionId = 0;
    m_ui4Vendor = 0;
    m_ui4SecurityCoordinateId = 0;
    m_ui4EventType = 0;
    m_clDateTime.Reset(0);
}

// The setters take their text by value and move it in, so a caller that passes a temporary or a
// moved text avoids a second copy.
int CLogMdc::SetDatastoreName(PString name)
{
    m_sDatastoreName = std::move(name);
    return RC_SUCCESS;
}

// Any value other than 0 or 1 gives an empty text, which Encode and Print then leave out.
const char* CLogMdc::DataAccessText(unsigned int access)
{
    return access == 0 ? "Authorized" : access == 1 ? "UnAuthorized" : "";
}

void CLogMdc::SetDataAccess(unsigned int access)
{
    m_sDataAccess = PString(DataAccessText(access));
}

int CLogMdc::SetDataElement(PString name)
{
    m_sDataElement = std::move(name);
    return RC_SUCCESS;
}

int CLogMdc::SetDateTime(const CDateTimeMdc& dateTime)
{
    m_clDateTime = dateTime;
    return RC_SUCCESS;
}

// Matches the whole value and not single bits: 2 gives "Protect", but 6, which is 2 and 4
// combined, gives an empty text.
const char* CLogMdc::OperationText(unsigned int operation)
{
    switch (operation)
    {
    case 1:
        return "Delete";
    case 2:
        return "Protect";
    case 4:
        return "Reprotect";
    case 8:
        return "Unprotect";
    default:
        return "";
    }
}

void CLogMdc::SetOperation(unsigned int operation)
{
    m_sOperation = PString(OperationText(operation));
}

int CLogMdc::SetProtectedItem(PString item)
{
    m_sProtectedItem = std::move(item);
    return RC_SUCCESS;
}

int CLogMdc::SetVersion(PString version)
{
    m_sVersion = std::move(version);
    return RC_SUCCESS;
}

int CLogMdc::SetPolicyName(PString name)
{
    m_sPolicyName = std::move(name);
    return RC_SUCCESS;
}

// Kept as hex text, the same form SetHexRowId takes directly, so whichever of the two is called
// last wins.
int CLogMdc::SetRowId(CByteBuffer rowId)
{
    // Emptied first so that a row id which yields no hex does not leave the previous one in place.
    m_sHexRowId = PString();
    rowId.ToHex(m_sHexRowId); // an empty row id leaves the text empty
    return RC_SUCCESS;
}

int CLogMdc::SetHexRowId(PString hex)
{
    m_sHexRowId = std::move(hex);
    return RC_SUCCESS;
}

int CLogMdc::SetProductId(PString id)
{
    m_sProductId = std::move(id);
    return RC_SUCCESS;
}

int CLogMdc::SetUserIp(PString ip)
{
    m_sUserIp = std::move(ip);
    return RC_SUCCESS;
}

int CLogMdc::SetMaskSetting(PString setting)
{
    m_sMaskSetting = std::move(setting);
    return RC_SUCCESS;
}

// Builds the text from the mask's parts; with a mask character of 0 the previous setting stays.
int CLogMdc::SetMaskSetting(unsigned char leftCount, unsigned char leftFlag, unsigned char maskChar,
                            unsigned char rightCount, unsigned char rightFlag)
{
    return CreatMaskSettingString(leftCount, leftFlag, maskChar, rightCount, rightFlag, m_sMaskSetting);
}

// Describes a mask as its counts, its character and a sample picture. Left 4, right 4, '*' and a
// set left flag give "4;*;4;Mask (****AAAAAAAAAAAA****) Masking has been performed."; with both
// flags 0 it is "4;*;4;Clear (AAAA************AAAA) Masking has been performed.". Without a mask
// character it returns false and leaves out untouched.
bool CLogMdc::ComposeMaskSetting(unsigned char leftCount, unsigned char leftFlag, unsigned char maskChar,
                                 unsigned char rightCount, unsigned char rightFlag, std::string& out)
{
    if (maskChar == 0)
    {
        return false;
    }
    const char mask = static_cast<char>(maskChar);
    // to_string writes the count as a number; appending the unsigned char itself would add the
    // character with that code.
    out = std::to_string(leftCount);
    out += ';';
    out += mask;
    out += ';';
    out += std::to_string(rightCount);
    out += ';';
    out += (leftFlag != 0 || rightFlag != 0) ? "Mask (" : "Clear (";
    // The picture is 20 characters wide: the masked ends and the clear middle,
    // or the other way round.
    const unsigned int width = 20;
    // Two counts can add up to 510, more than an unsigned char holds, so the sum is kept in a
    // wider type.
    const unsigned int ends = static_cast<unsigned int>(leftCount) + rightCount;
    // Below the full width there is a middle part to fill: 4 and 4 leave 20 - 8 = 12 characters.
    // The test also keeps width - ends from wrapping below zero.
    if (ends < width)
    {
        const char outer = leftFlag != 0 ? mask : 'A';
        const char inner = leftFlag != 0 ? 'A' : mask;
        out.append(leftCount, outer);
        out.append(width - ends, inner);
        out.append(rightCount, outer);
    }
    else if (leftFlag != 0)
    {
        // The masked ends meet or overlap, as with 12 and 10, so the whole picture is masked and
        // is cut to 20 characters.
        out.append(width, mask);
    }
    out += ") Masking has been performed.";
    return true;
}

// Answers success even when there is no mask character; target then keeps its earlier text.
int CLogMdc::CreatMaskSettingString(unsigned char leftCount, unsigned char leftFlag, unsigned char maskChar,
                                    unsigned char rightCount, unsigned char rightFlag, PString& target) const
{
    std::string text;
    if (ComposeMaskSetting(leftCount, leftFlag, maskChar, rightCount, rightFlag, text))
    {
        target = PString(text.c_str());
    }
    return RC_SUCCESS;
}

int CLogMdc::SetProtocolVersion(PString version)
{
    m_sProtocolVersion = std::move(version);
    return RC_SUCCESS;
}

int CLogMdc::SetEventType(unsigned int type)
{
    m_ui4EventType = type;
    return RC_SUCCESS;
}

// A given title is stored as it is; an empty one asks for a title composed from the current
// fields. Later changes to those fields do not update it, so call this after setting them.
int CLogMdc::SetTitle(PString title)
{
    if (title.length() != 0)
    {
        m_sTitle = std::move(title);
        return RC_SUCCESS;
    }
    std::string text;
    ComposeTitle(m_ui4ReturnCode, View(m_sDataAccess), m_sMaskSetting.length() != 0, text);
    m_sTitle = PString(text.c_str());
    return RC_SUCCESS;
}

// Joins up to three parts. Code 6 with "Authorized" gives "Authorized Data protection was
// successful.", and a masked record adds ", Masking has been performed" after it. A code outside
// the data-access group starts with the space, and code 0 adds neither access nor code text.
void CLogMdc::ComposeTitle(unsigned int code, std::string_view dataAccess, bool masked, std::string& out)
{
    // Clears whatever the caller's string held, unlike ComposeDescription, which can leave it in
    // place.
    out.clear();
    if (IsDataAccessCode(code))
    {
        out.append(dataAccess.data(), dataAccess.size());
    }
    if (code != 0)
    {
        out += ' ';
        out += ReturnCodeText(code);
    }
    if (masked)
    {
        out += ", Masking has been performed";
    }
}

// A given text replaces the description; an empty one derives it from the return code, mask
// setting and protected item, which must therefore be set first.
int CLogMdc::SetDescription(PString description)
{
    if (description.length() != 0)
    {
        m_sDescription = std::move(description);
        return RC_SUCCESS;
    }
    // Starts from a copy of the current description, because ComposeDescription leaves its output
    // alone when no rule applies.
    std::string text(View(m_sDescription));
    ComposeDescription(m_ui4ReturnCode, View(m_sMaskSetting), View(m_sProtectedItem), text);
    m_sDescription = PString(text.c_str());
    return RC_SUCCESS;
}

// Applies its rules in order, later ones overriding earlier ones: first the mask setting, then the
// inactive key note, then the application or file name. With no mask, code 6 matches none of them
// and out keeps the text it came in with.
void CLogMdc::ComposeDescription(unsigned int code, std::string_view maskSetting,
                                 std::string_view protectedItem, std::string& out)
{
    const bool masked = !maskSetting.empty();
    if (masked)
    {
        out.assign(maskSetting.data(), maskSetting.size());
    }
    // The note follows the mask setting after a space when there is one; otherwise it replaces the
    // incoming text.
    if (code == 11)
    {
        const char* const inactive = "Unprotect is performed using an inactive key id";
        if (masked)
        {
            out += ' ';
            out += inactive;
        }
        else
        {
            out = inactive;
        }
    }
    // The authorization codes drop any mask text and earlier description. Without a protected item
    // the result is empty.
    if (code == 27 || code == 28)
    {
        out.clear();
        if (!protectedItem.empty())
        {
            out = "Application name: ";
            out.append(protectedItem.data(), protectedItem.size());
        }
    }
    // Replaces everything gathered so far: code 32 with item "a.txt" gives just "Filename: a.txt".
    // Without an item the text from the steps above stays.
    if (!protectedItem.empty() && IsFileCode(code))
    {
        out = "Filename: ";
        out.append(protectedItem.data(), protectedItem.size());
    }
}

int CLogMdc::SetServerName(PString name)
{
    m_sServerName = std::move(name);
    return RC_SUCCESS;
}

int CLogMdc::SetServerIp(PString ip)
{
    m_sServerIp = std::move(ip);
    return RC_SUCCESS;
}

int CLogMdc::SetServerPort(PString port)
{
    m_sServerPort = std::move(port);
    return RC_SUCCESS;
}

int CLogMdc::SetLoginName(PString name)
{
    m_sLoginName = std::move(name);
    return RC_SUCCESS;
}

// A linear search, so the rows need no particular order; if a code appeared twice, the first row
// would win. The result is never null.
const char* CLogMdc::ReturnCodeText(unsigned int code)
{
    for (const stCodeText& entry : kReturnCodeTexts)
    {
        if (entry.code == code)
        {
            return entry.text;
        }
    }
    return kUnknownError;
}

PString CLogMdc::GetLogReturnCodeStr() const
{
    return PString(ReturnCodeText(m_ui4ReturnCode));
}

// Writes "log" under parent, with "xml_properties" and "datetime" as its children and "policy" and
// "jex" inside "xml_properties". Each call to the translator yields the position the next level
// hangs from, so a parent must be encoded before its children. The first failure is returned at
// once, and elements already written are not taken back here.
int CLogMdc::Encode(CMessageTranslator* translator, CMessagePosition& parent)
{
    if (translator == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    CMessageAttributeList log(PString("log"));
    AddText(log, "protover", m_sProtocolVersion);
    AddText(log, "productid", m_sProductId);
    AddNumber(log, "event_type", m_ui4EventType);
    AddText(log, "title", m_sTitle);
    AddText(log, "description", m_sDescription);
    AddNumber(log, "severity_id", m_ui4Severity);
    AddText(log, "server_name", m_sServerName);
    AddText(log, "server_ip", m_sServerIp);
    AddText(log, "server_port", m_sServerPort);
    AddText(log, "product_version", m_sVersion);
    AddText(log, "user_name", m_sLoginName);
    AddText(log, "user_ip", m_sUserIp);
    AddNumber(log, "retcode", m_ui4ReturnCode);
    AddNumber(log, "sc_id", m_ui4SecurityCoordinateId);
    CMessagePosition logAt;
    int result = translator->Encode(log, parent, logAt);
    if (result != RC_SUCCESS)
    {
        return result;
    }

    CMessagePosition propertiesAt;
    result = translator->Encode(CMessageAttributeList(PString("xml_properties")), logAt, propertiesAt);
    if (result != RC_SUCCESS)
    {
        return result;
    }
    // The element is written only if it would carry at least one attribute.
    if (m_sDataElement.length() != 0 || m_sPolicyName.length() != 0)
    {
        CMessageAttributeList policy(PString("policy"));
        AddText(policy, "data_element", m_sDataElement);
        AddText(policy, "policy_name", m_sPolicyName);
        CMessagePosition policyAt;
        result = translator->Encode(policy, propertiesAt, policyAt);
        if (result != RC_SUCCESS)
        {
            return result;
        }
    }
    // Repeats the login name as "os_user" and the version as "version", which "log" already
    // carries as "user_name" and "product_version"; a change to either field shows in both places.
    CMessageAttributeList jex(PString("jex"));
    AddText(jex, "operation", m_sOperation);
    AddText(jex, "data_access", m_sDataAccess);
    AddText(jex, "os_user", m_sLoginName);
    AddText(jex, "datastorename", m_sDatastoreName);
    AddNumber(jex, "vendor_id", m_ui4Vendor);
    AddNumber(jex, "session_id", m_ui4SessionId);
    AddNumber(jex, "statementnumber", m_ui4StatementNumber);
    AddText(jex, "protecteditem", m_sProtectedItem);
    AddNumber(jex, "request_id", m_ui4RequestNumber);
    AddText(jex, "version", m_sVersion);
    AddText(jex, "rowid", m_sHexRowId);
    AddText(jex, "masksetting", m_sMaskSetting);
    CMessagePosition jexAt;
    result = translator->Encode(jex, propertiesAt, jexAt);
    if (result != RC_SUCCESS)
    {
        return result;
    }

    CMessageAttributeList dateTime(PString("datetime"));
    m_clDateTime.Encode(dateTime);
    CMessagePosition dateTimeAt;
    // Hangs from the log position and not from the properties, so "datetime" is a sibling of
    // "xml_properties".
    return translator->Encode(dateTime, logAt, dateTimeAt);
}

// Writes the same tree as Encode without building attribute lists. The writer nests by calls, so
// each StartElement needs its EndElement, and attributes must be written before a child is
// started. A field added to Encode has to be added here in the same place.
void CLogMdc::Print(CXmlTextWriter& writer) const
{
    // Keys, their order and the rules for empty texts as in Encode.
    writer.StartElement("log");
    PrintText(writer, "protover", m_sProtocolVersion);
    PrintText(writer, "productid", m_sProductId);
    PrintNumber(writer, "event_type", m_ui4EventType);
    PrintText(writer, "title", m_sTitle);
    PrintText(writer, "description", m_sDescription);
    PrintNumber(writer, "severity_id", m_ui4Severity);
    PrintText(writer, "server_name", m_sServerName);
    PrintText(writer, "server_ip", m_sServerIp);
    PrintText(writer, "server_port", m_sServerPort);
    PrintText(writer, "product_version", m_sVersion);
    PrintText(writer, "user_name", m_sLoginName);
    PrintText(writer, "user_ip", m_sUserIp);
    PrintNumber(writer, "retcode", m_ui4ReturnCode);
    PrintNumber(writer, "sc_id", m_ui4SecurityCoordinateId);

    writer.StartElement("xml_properties");
    if (m_sDataElement.length() != 0 || m_sPolicyName.length() != 0)
    {
        writer.StartElement("policy");
        PrintText(writer, "data_element", m_sDataElement);
        PrintText(writer, "policy_name", m_sPolicyName);
        writer.EndElement();
    }
    writer.StartElement("jex");
    PrintText(writer, "operation", m_sOperation);
    PrintText(writer, "data_access", m_sDataAccess);
    PrintText(writer, "os_user", m_sLoginName);
    PrintText(writer, "datastorename", m_sDatastoreName);
    PrintNumber(writer, "vendor_id", m_ui4Vendor);
    PrintNumber(writer, "session_id", m_ui4SessionId);
    PrintNumber(writer, "statementnumber", m_ui4StatementNumber);
    PrintText(writer, "protecteditem", m_sProtectedItem);
    PrintNumber(writer, "request_id", m_ui4RequestNumber);
    PrintText(writer, "version", m_sVersion);
    PrintText(writer, "rowid", m_sHexRowId);
    PrintText(writer, "masksetting", m_sMaskSetting);
    // Closes "jex" and then "xml_properties", so that "datetime" lands directly under "log" as in
    // Encode.
    writer.EndElement();
    writer.EndElement();

    writer.StartElement("datetime");
    m_clDateTime.Print(writer);
    // Closes "datetime"; the call after it closes "log".
    writer.EndElement();
    writer.EndElement();
}

// Finds the "log" element from the position of list and fills the fields from it, then reads the
// date and time one level below. Title, event type, protocol version, login name and the server
// fields are not read and keep their earlier values.
int CLogMdc::Decode(CMessageAttributeList& list, CError& error, CMessageTranslator* translator)
{
    if (translator == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    CMessageAttributeList log(PString("log"));
    int result = translator->Decode(log, list.GetPosition());
    // A missing "log" element is tolerated here; other failures end the call before a field is
    // changed.
    if (result != RC_SUCCESS && result != RC_NOT_FOUND)
    {
        return CMdcFields::Fail(error, "log", result);
    }
    // Every key is optional, so the lookups cannot fail.
    CMdcFields::Optional(log, "datastorename", m_sDatastoreName);
    // Access and operation come back as the texts that were written, not as the numbers
    // SetDataAccess and SetOperation take.
    CMdcFields::Optional(log, "data_access", m_sDataAccess);
    CMdcFields::Optional(log, "data_element", m_sDataElement);
    CMdcFields::Optional(log, "operation", m_sOperation);
    CMdcFields::Optional(log, "retcode", m_ui4ReturnCode, CMdcFields::ePlain);
    CMdcFields::Optional(log, "session_id", m_ui4SessionId, CMdcFields::ePlain);
    CMdcFields::Optional(log, "vendor_id", m_ui4Vendor, CMdcFields::ePlain);
    CMdcFields::Optional(log, "severity_id", m_ui4Severity, CMdcFields::ePlain);
    CMdcFields::Optional(log, "statementnumber", m_ui4StatementNumber, CMdcFields::ePlain);
    CMdcFields::Optional(log, "protecteditem", m_sProtectedItem);
    CMdcFields::Optional(log, "productid", m_sProductId);
    CMdcFields::Optional(log, "rowid", m_sHexRowId);
    CMdcFields::Optional(log, "sc_id", m_ui4SecurityCoordinateId, CMdcFields::eAttribute);
    CMdcFields::Optional(log, "request_id", m_ui4RequestNumber, CMdcFields::ePlain);
    CMdcFields::Optional(log, "version", m_sVersion);
    CMdcFields::Optional(log, "policy_name", m_sPolicyName);
    CMdcFields::Optional(log, "description", m_sDescription);
    CMdcFields::Optional(log, "user_ip", m_sUserIp);
    CMdcFields::Optional(log, "masksetting", m_sMaskSetting);

    CMessageAttributeList dateTime(PString("datetime"));
    result = translator->DecodeSubLevel(dateTime, log.GetPosition());
    // Unlike "log", a missing "datetime" is an error. The fields above have been replaced by then.
    if (result != RC_SUCCESS)
    {
        return CMdcFields::Fail(error, "datetime", result);
    }
    // Passes on the result of the last date lookup, so a record without "dstflag" does not answer
    // success although its other fields were read.
    return m_clDateTime.Decode(dateTime, error);
}

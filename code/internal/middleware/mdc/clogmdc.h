#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "cbasemdc.h"
#include "cbytebuffer.h"
#include "cdatetimemdc.h"
#include "cmessageposition.h"

class CXmlTextWriter;

// One audit record as the audit server receives it: a "log" element with
// "xml_properties" (holding "policy" and "jex") and "datetime". The record
// composes its own title and description from its return code, data-access
// text, mask setting and protected item at the moment they are set.
class CLogMdc : public CBaseMdc
{
public:
    CLogMdc();
    CLogMdc(const CLogMdc& other) = default;
    CLogMdc& operator=(const CLogMdc& other) = default;
    CLogMdc(CLogMdc&& other) noexcept = default;
    CLogMdc& operator=(CLogMdc&& other) noexcept = default;
    ~CLogMdc() override = default;

    // Empties every text and sets every number, the date and time included, to 0.
    void Clear();

    // Writes the record as the last child of the element at parent: 1, or the
    // first translator result other than 1 (elements already written stay).
    int Encode(CMessageTranslator* translator, CMessagePosition& parent);
    // Appends the same "log" element as Encode followed by the document's
    // printing would give, without a document.
    void Print(CXmlTextWriter& writer) const;
    // Reads the "log" element at the list's position and its "datetime"
    // child. Only the attributes of "log" itself are looked at.
    int Decode(CMessageAttributeList& list, CError& error, CMessageTranslator* translator) override;
    using CBaseMdc::Decode;
    using CBaseMdc::Encode;

    PString GetDatastoreName() const { return m_sDatastoreName; }
    int SetDatastoreName(PString name);
    PString GetDataAccess() const { return m_sDataAccess; }
    void SetDataAccess(PString text) { m_sDataAccess = std::move(text); }
    // 0 "Authorized", 1 "UnAuthorized", else empty.
    void SetDataAccess(unsigned int access);
    PString GetDataElement() const { return m_sDataElement; }
    int SetDataElement(PString name);
    CDateTimeMdc GetDateTime() const { return m_clDateTime; }
    int SetDateTime(const CDateTimeMdc& dateTime);
    PString GetOperation() const { return m_sOperation; }
    void SetOperation(PString text) { m_sOperation = std::move(text); }
    // 1 "Delete", 2 "Protect", 4 "Reprotect", 8 "Unprotect", else empty.
    void SetOperation(unsigned int operation);
    unsigned int GetLogReturnCode() const { return m_ui4ReturnCode; }
    void SetLogReturnCode(unsigned int code) { m_ui4ReturnCode = code; }
    unsigned int GetSeverity() const { return m_ui4Severity; }
    void SetSeverity(unsigned int severity) { m_ui4Severity = severity; }
    unsigned int GetStatementNumber() const { return m_ui4StatementNumber; }
    void SetStatementNumber(unsigned int number) { m_ui4StatementNumber = number; }
    PString GetProtectedItem() const { return m_sProtectedItem; }
    int SetProtectedItem(PString item);
    unsigned int GetRequestNumber() const { return m_ui4RequestNumber; }
    void SetRequestNumber(unsigned int number) { m_ui4RequestNumber = number; }
    PString GetDescription() const { return m_sDescription; }
    // An empty text composes the description from the current fields.
    int SetDescription(PString description);
    unsigned int GetSessionID() const { return m_ui4SessionId; }
    void SetSessionID(unsigned int id) { m_ui4SessionId = id; }
    PString GetVersion() const { return m_sVersion; }
    int SetVersion(PString version);
    unsigned int GetVendor() const { return m_ui4Vendor; }
    void SetVendor(unsigned int vendor) { m_ui4Vendor = vendor; }
    PString GetPolicyName() const { return m_sPolicyName; }
    int SetPolicyName(PString name);
    unsigned int GetSecurityCoordinateId() const { return m_ui4SecurityCoordinateId; }
    void SetSecurityCoordinateId(unsigned int id) { m_ui4SecurityCoordinateId = id; }
    PString GetHexRowId() const { return m_sHexRowId; }
    // Stores the upper-case hex text of the bytes.
    int SetRowId(CByteBuffer rowId);
    int SetHexRowId(PString hex);
    PString GetProductId() const { return m_sProductId; }
    int SetProductId(PString id);
    PString GetUserIp() const { return m_sUserIp; }
    int SetUserIp(PString ip);
    PString GetMaskSetting() const { return m_sMaskSetting; }
    int SetMaskSetting(PString setting);
    int SetMaskSetting(unsigned char leftCount, unsigned char leftFlag, unsigned char maskChar,
                       unsigned char rightCount, unsigned char rightFlag);
    // "<left>;<char>;<right>;Mask (...) Masking has been performed." into
    // target; a mask character of 0 leaves target as it is. 1.
    int CreatMaskSettingString(unsigned char leftCount, unsigned char leftFlag, unsigned char maskChar,
                               unsigned char rightCount, unsigned char rightFlag, PString& target) const;
    PString GetProtocolVersion() const { return m_sProtocolVersion; }
    int SetProtocolVersion(PString version);
    unsigned int GetEventType() const { return m_ui4EventType; }
    int SetEventType(unsigned int type);
    PString GetTitle() const { return m_sTitle; }
    // An empty text composes the title from the current fields.
    int SetTitle(PString title);
    PString GetServerName() const { return m_sServerName; }
    int SetServerName(PString name);
    PString GetServerIp() const { return m_sServerIp; }
    int SetServerIp(PString ip);
    PString GetServerPort() const { return m_sServerPort; }
    int SetServerPort(PString port);
    PString GetLoginName() const { return m_sLoginName; }
    int SetLoginName(PString name);

    // The text of the current return code; "Unknown error" for codes without one.
    PString GetLogReturnCodeStr() const;

    // The texts a record composes, for printers that write records without
    // one: the same rules as the setters above.
    static const char* ReturnCodeText(unsigned int code);
    // "" for values without a text.
    static const char* DataAccessText(unsigned int access);
    static const char* OperationText(unsigned int operation);
    // The mask setting text into out; false, out unchanged, for mask character 0.
    static bool ComposeMaskSetting(unsigned char leftCount, unsigned char leftFlag, unsigned char maskChar,
                                   unsigned char rightCount, unsigned char rightFlag, std::string& out);
    static void ComposeTitle(unsigned int code, std::string_view dataAccess, bool masked, std::string& out);
    // out holds the description so far; it stays where no rule applies.
    static void ComposeDescription(unsigned int code, std::string_view maskSetting,
                                   std::string_view protectedItem, std::string& out);

private:
    PString m_sDatastoreName;
    PString m_sDataAccess;
    PString m_sDataElement;
    CDateTimeMdc m_clDateTime;
    PString m_sOperation;
    unsigned int m_ui4ReturnCode;
    unsigned int m_ui4Severity;
    unsigned int m_ui4StatementNumber;
    PString m_sProtectedItem;
    unsigned int m_ui4RequestNumber;
    PString m_sDescription;
    unsigned int m_ui4SessionId;
    PString m_sVersion;
    unsigned int m_ui4Vendor;
    PString m_sPolicyName;
    unsigned int m_ui4SecurityCoordinateId;
    PString m_sHexRowId;
    PString m_sProductId;
    PString m_sUserIp;
    PString m_sMaskSetting;
    PString m_sProtocolVersion;
    unsigned int m_ui4EventType;
    PString m_sTitle;
    PString m_sServerName;
    PString m_sServerIp;
    PString m_sServerPort;
    PString m_sLoginName;
};

#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>

#include <json/json.h>

#include "cmutex.h"
#include "cpolicyhandler.h"
#include "cpolicyuseraccessbuilder.h"
#include "ppolicypublisher.h"

class CSemaphore;

// Working records of the role permissions of one policy.
struct st_ROLE_DE_ACCESS_LIST
{
    uint32_t m_ui4DataElementId = 0;
    uint32_t m_ui4MaskId = 0;
    uint8_t m_ui1LeftMasked = 0;
    uint8_t m_ui1RightMasked = 0;
    uint8_t m_ui1FromRight = 0;
    uint8_t m_ui1FromLeft = 0;
    uint8_t m_ui1MaskCharacter = 0;
    uint32_t m_ui4NoAccessOperation = 0;
    std::string m_sAudit = "1111111111111111";
    std::string m_sAccess = "0000";
    uint32_t m_ui4NoPermission = 1;
};

struct st_ROLE_DATAELEMENT_ACCESS
{
    uint32_t m_ui4RoleId = 0;
    std::string m_sStartTime;
    std::string m_sEndTime;
    std::deque<st_ROLE_DE_ACCESS_LIST> m_entries;
};

struct st_POLICY_ROLE_DE_ACCESS_LIST
{
    uint32_t m_ui4PolicyId = 0;
    uint32_t m_ui4Format = 0;
    std::deque<st_ROLE_DATAELEMENT_ACCESS> m_roles;
};

struct stUserRole
{
    int32_t m_i4Hash = 0;
    uint32_t m_ui4RoleId = 0;
    std::string m_sName;
};

// Turns the validated policy JSON into the policy image and writes it into
// the policy share. Every publication is built into a fresh image that
// replaces the kept one only once it is in the share, so a failed
// publication leaves both the share and the kept image (which locking-mode
// changes rewrite) as they were.
class CPolicyJsonPublisher : public CPolicyHandler
{
public:
    explicit CPolicyJsonPublisher(CPolicyManager* manager, CPolicyHost* host);
    ~CPolicyJsonPublisher() override;

    // 1, or the first failing code: the KEK export (-16 longer than the key
    // field), an invalid "tokenproc" (-1), the publisher handle, the image.
    int Initialize(CSemaphore* semaphore, void* share, unsigned int communicationId);
    int Run() override;

    // One deployment. 1; -7 text that is not a JSON object; 0 no
    // "policies" array or nothing stored; -1 / -16 a checked text that is
    // empty / too long, or a number that is negative, not a number or out of
    // range; -43 an unknown cipher or format name; -18 a bad user name; -8 a
    // missing FPE IV element; a builder or share code.
    int Publish(const PString& policy);
    // The same over the policy already parsed (and checked) by the caller.
    int Publish(const Json::Value& root);
    int SetLockingMode(uint32_t mode);
    std::deque<stP_DATAELEMENT_KEY> GetDataElements() const { return m_dataElementKeys; }
    long long GetLastUpdatedTime();

    // The store alone (positions, records, role arrays).
    int Store(const std::string& policy);
    int Store(const Json::Value& root);

    // Read-only views for tests and the administration views.
    const CPolicyUserAccessBuilder& GetAccessBuilder() const { return m_clAccessBuilder; }
    const std::deque<stUserRole>& GetUsers() const { return m_users; }
    const std::deque<stP_KEYID_KEY>& GetKeyIdKeys() const { return m_keyIdKeys; }
    uint32_t GetKeyIdKeyCount() const { return m_ui4KeyIdKeyCount; }
    const std::deque<stP_FPE_PROP>& GetFpeProperties() const { return m_fpeProperties; }
    const std::deque<stP_TRUSTED_APP>& GetTrustedApplications() const { return m_trustedApps; }
    const std::deque<st_POLICY_ROLE_DE_ACCESS_LIST>& GetPolicyRoleLists() const { return m_policyRoles; }

private:
    static bool HexToBytes(const std::string& hex, std::string& out);
    int ConfigureSharedMemKey();
    int ConfigureTokenizing();
    void Reset();
    int Fail(int code, const std::string& message);

    int CalculateMetaDataInfoDE(const Json::Value& root);
    int CalculateMetaDataInfoRole(const Json::Value& root);
    int StoreTrustedApplicationList(const Json::Value& root);
    int StoreFormatList(const Json::Value& root);
    int StoreCustomFormatList(const Json::Value& root);
    int StorePolicyList(const Json::Value& root);
    int StoreDataElement(const Json::Value& element, bool& stored);
    int StoreFpeElement(const Json::Value& element, const Json::Value& fpe, stP_FPE_PROP& record);
    int StoreKeys(const Json::Value& element, const std::string& algorithm, stP_DATAELEMENT_KEY& record);
    int StorePermissions(const Json::Value& policy, uint32_t format, st_POLICY_ROLE_DE_ACCESS_LIST& list,
                         bool& stored);
    AccessList BuildAccessArray(uint32_t format, const st_ROLE_DATAELEMENT_ACCESS& role) const;

    int BuildImage(const Json::Value& root, stP_POLICYBUILDER* image, uint32_t timestamp);
    int SetPolicyFlags(stP_POLICYBUILDER* image, uint32_t timestamp);
    int AddRoleRecord(stP_POLICYBUILDER* image, uint32_t roleId, const AccessList& list);
    int GetAndPublishRoles(stP_POLICYBUILDER* image);
    int PrepareDummyRolesAndUserList(const Json::Value& root);
    int GetAndPublishDummyRoles(stP_POLICYBUILDER* image);
    int PublishUserList(stP_POLICYBUILDER* image);
    int PublishFormats(stP_POLICYBUILDER* image);
    int PublishCustomFormats(stP_POLICYBUILDER* image);
    int PublishDataElements(stP_POLICYBUILDER* image);
    int PublishKeyIdKeys(stP_POLICYBUILDER* image);
    int PublishTrustedApplications(stP_POLICYBUILDER* image);
    int PublishFpeDeProperties(stP_POLICYBUILDER* image, const Json::Value& policy);
    int Builder(int rc, const char* message);

    stP_PUBLISHER* m_pPublisher = nullptr;
    stP_PUBLISHER_CONFIG m_stConfig{};
    CPolicyUserAccessBuilder m_clAccessBuilder;
    uint32_t m_ui4DataElementCount = 0;
    uint32_t m_ui4FpeCount = 0;
    uint32_t m_ui4RoleCount = 0;
    uint32_t m_ui4KeyIdKeyCount = 0;
    std::deque<stP_CHARACTERMAP_RECORD> m_characterMaps;
    std::deque<stP_DATAELEMENT_KEY> m_dataElementKeys;
    std::deque<stP_TRUSTED_APP> m_trustedApps;
    std::deque<stP_KEYID_KEY> m_keyIdKeys;
    std::deque<stUserRole> m_users;
    std::deque<st_POLICY_ROLE_DE_ACCESS_LIST> m_policyRoles;
    std::deque<stP_FPE_PROP> m_fpeProperties;
    std::deque<stP_CUSTOMFORMAT_RECORD> m_customFormats;
    std::deque<std::pair<uint32_t, std::deque<uint32_t>>> m_customCodepoints;
    std::map<uint32_t, bool> m_metDataElements;
    uint32_t m_ui4UserCaseFolding = 0;
    // The image of the last successful publication.
    stP_POLICYBUILDER* m_pImage = nullptr;
    CMutex m_clTimeMutex;
    long long m_i8LastUpdated = 0;
};

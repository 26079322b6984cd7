#pragma once

#include <deque>
#include <string>

#include <json/json.h>

#include "cbytebuffer.h"
#include "cpolicyhandler.h"
#include "pstring.h"

class CKekHandler;

// Decoded policy information of one policy, as the policy-info share
// carries it.
struct stPolicyInfoSetting
{
    std::string m_sResource;
    std::string m_sAccess;
    std::string m_sAudit;
    uint32_t m_ui4NoAccessOperation = 0;
};

struct stPolicyInfoAuth
{
    std::string m_sResource;
    std::string m_sPassword;
};

struct stPolicyInfo
{
    std::string m_sName;
    uint32_t m_ui4Type = 0;
    std::string m_sDefaultDataElement;
    std::deque<std::string> m_dataElements;
    std::deque<stPolicyInfoAuth> m_auth;
    std::deque<stPolicyInfoSetting> m_settings;
};

// Writes the policy-info share: per policy its name, type, default data
// element, data-element names, authentication entries and data-element
// settings, signed with session KEK 1.
class CPolicyInfoJsonPublisher : public CPolicyHandler
{
public:
    CPolicyInfoJsonPublisher(CPolicyManager* manager, CPolicyHost* host);
    ~CPolicyInfoJsonPublisher() override = default;

    int Initialize() { return 1; }
    // 1; -7 text that is not a JSON object; -16 a name too long for its
    // field; the failing code of a digest, hash, encryption or the share.
    int Publish(const PString& policy);
    // The same over the policy already parsed by the caller.
    int Publish(const Json::Value& policy);
    int DecodePolicyInfo(const std::string& policy, std::deque<stPolicyInfo>& out);
    int DecodePolicyInfo(const Json::Value& root, std::deque<stPolicyInfo>& out);
    int ConstructPolicyInfo(const std::deque<stPolicyInfo>& policies, CKekHandler* kek, CByteBuffer& image);
    int SetPolicyInfoInSharedMem(const CByteBuffer& image);

    static uint32_t AuditFlags(const std::string& part);
    static uint32_t AccessFlags(const std::string& access);
};

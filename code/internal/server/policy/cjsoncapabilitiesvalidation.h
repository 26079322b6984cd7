#pragma once

#include <deque>
#include <map>
#include <string>

#include <json/json.h>

#include "cjsoncapability.h"
#include "cjsonvalidationrule.h"
#include "preturninfo.h"

struct stValidationSettings
{
    std::string m_sMessage;
    unsigned char m_ui1Validate = 0;
};

// One validation node of a capabilities document: its settings, the
// capabilities of the objects it governs and the nodes of their nested
// objects and arrays, by member name.
class CJsonCapabilitiesValidation
{
public:
    CJsonCapabilitiesValidation() = default;
    explicit CJsonCapabilitiesValidation(unsigned char root) : m_ui1Root(root) {}
    virtual ~CJsonCapabilitiesValidation() = default;

    // 1; 0 with the reason in info; -19 for a value that is not an object.
    int Load(const Json::Value& value, stP_RETURNINFO* info);
    int LoadSettings(const Json::Value& value, stP_RETURNINFO* info);
    int LoadCapabilities(const Json::Value& value, stP_RETURNINFO* info);
    int LoadSubValidations(const Json::Value& value, stP_RETURNINFO* info);
    Json::Value ToJson() const;
    std::deque<CJsonValidationRule> GetRules() const;

    stValidationSettings GetValidationSettings() const { return {m_sMessage, m_ui1Validate}; }
    void SetValidationSettings(const stValidationSettings& settings);
    int GetCapability(const std::string& name, CJsonCapability& out) const;
    // Inserts a copy, or merges into the capability of that name; true when
    // that widened what the node allows.
    bool SetCapability(const std::string& name, const CJsonCapability& capability);
    const std::map<std::string, CJsonCapability>& GetCapabilities() const { return m_capabilities; }
    bool HaveCapabilities() const { return !m_capabilities.empty(); }
    int GetSubValidation(const std::string& name, CJsonCapabilitiesValidation& out) const;
    const CJsonCapabilitiesValidation* FindSubValidation(const std::string& name) const;
    void SetSubValidation(const std::string& name, const CJsonCapabilitiesValidation& node);
    std::map<std::string, CJsonCapabilitiesValidation>& GetSubValidations() { return m_subValidations; }
    const std::map<std::string, CJsonCapabilitiesValidation>& GetSubValidations() const { return m_subValidations; }
    bool IsRoot() const { return m_ui1Root == 1; }

private:
    unsigned char m_ui1Root = 1;
    std::string m_sMessage;
    unsigned char m_ui1Validate = 0;
    std::map<std::string, CJsonCapability> m_capabilities;
    std::map<std::string, CJsonCapabilitiesValidation> m_subValidations;
};

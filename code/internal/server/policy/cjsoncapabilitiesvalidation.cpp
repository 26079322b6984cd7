/*
 * Builds a tree of validation nodes from JSON and answers queries on it. Load reads the settings,
 * then the capabilities, then turns the remaining members into child nodes by the same steps, so
 * the tree follows the nesting of the document. The first failure ends the load and leaves what
 * was read so far in the node, so a node is fit for use only after a result of 1. GetRules turns a
 * finished node into the validator rules for one object.
 */
#include "cjsoncapabilitiesvalidation.h"

#include "cjsonaccess.h"
#include "cjsonvalidator.h"

int CJsonCapabilitiesValidation::Load(const Json::Value& value, stP_RETURNINFO* info)
{
    if (!value.isObject())
        return -19;
    CJsonValidator validator(value);
    // Other names have to pass here, since they are the sub-validations.
    validator.SetAllowUnspecifiedFields(1);
    validator.AddRule("validationsettings", 0, CJsonAccess::eObject, Json::Value());
    validator.AddRule("capabilities", 0, CJsonAccess::eArray, Json::Value());
    int rc = validator.Validate(info);
    if (rc != 1)
        return rc;
    const Json::Value* settings = CJsonAccess::Member(value, "validationsettings");
    // Missing settings are read as an empty object, so they meet the rules in LoadSettings and not
    // its null message.
    rc = LoadSettings(settings ? *settings : Json::Value(Json::objectValue), info);
    if (rc != 1)
        return rc;
    const Json::Value* capabilities = CJsonAccess::Member(value, "capabilities");
    // A missing list is passed as null, which LoadCapabilities refuses. An empty array is accepted
    // and gives a node without capabilities.
    rc = LoadCapabilities(capabilities ? *capabilities : Json::Value(), info);
    if (rc != 1)
        return rc;
    return LoadSubValidations(value, info);
}

int CJsonCapabilitiesValidation::LoadSettings(const Json::Value& value, stP_RETURNINFO* info)
{
    if (value.isNull())
    {
        P_setInfoMessage("'validationsettings' is required", info->m_szMessage);
        return 0;
    }
    CJsonValidator validator(value);
    validator.SetPath("validationsettings");
    validator.SetAllowUnspecifiedFields(1);
    validator.AddRule("message", 0, CJsonAccess::eString, Json::Value());
    validator.AddRule("validate", 1, CJsonAccess::eBoolean, Json::Value());
    const int rc = validator.Validate(info);
    if (rc != 1)
        return rc;
    const Json::Value* message = CJsonAccess::Member(value, "message");
    // A null message counts as absent, so it is accepted below the root.
    if (m_ui1Root == 0 && message && !message->isNull())
    {
        P_setInfoMessage("'message' is only valid for a root validation", info->m_szMessage);
        return 0;
    }
    m_sMessage = CJsonAccess::Text(value, "message");
    const Json::Value* validate = CJsonAccess::Member(value, "validate");
    // Only a boolean true switches validation on.
    m_ui1Validate = validate && validate->isBool() && validate->asBool() ? 1 : 0;
    return 1;
}

int CJsonCapabilitiesValidation::LoadCapabilities(const Json::Value& value, stP_RETURNINFO* info)
{
    if (value.isNull())
    {
        P_setInfoMessage("'capabilities' is required", info->m_szMessage);
        return 0;
    }
    if (!value.isArray())
        return -19;
    for (const auto& element : value)
    {
        CJsonCapability capability;
        const int rc = capability.Load(element, info);
        if (rc != 1)
            return rc;
        // Checked before SetCapability, which would quietly merge the second entry into the first.
        // Two entries named 'port' end the load with 0.
        if (m_capabilities.count(capability.GetName()))
        {
            P_setInfoMessage(("Multiple capabilities for '" + capability.GetName() + "'").c_str(), info->m_szMessage);
            return 0;
        }
        SetCapability(capability.GetName(), capability);
    }
    return 1;
}

// Names other than the two reserved ones become sub-nodes, so a stray member that is not an object
// fails the load with -19.
int CJsonCapabilitiesValidation::LoadSubValidations(const Json::Value& value, stP_RETURNINFO* info)
{
    for (const auto& name : value.getMemberNames())
    {
        if (name == "validationsettings" || name == "capabilities")
            continue;
        // Root flag 0 makes the child's LoadSettings refuse a 'message'.
        CJsonCapabilitiesValidation node(0);
        const int rc = node.Load(value[name], info);
        if (rc != 1)
            return rc;
        SetSubValidation(name, node);
    }
    return 1;
}

Json::Value CJsonCapabilitiesValidation::ToJson() const
{
    Json::Value out(Json::objectValue);
    Json::Value settings(Json::objectValue);
    settings["validate"] = m_ui1Validate == 1;
    if (!m_sMessage.empty())
        settings["message"] = m_sMessage;
    out["validationsettings"] = settings;
    if (!m_capabilities.empty())
    {
        Json::Value list(Json::arrayValue);
        for (const auto& entry : m_capabilities)
            list.append(entry.second.ToJson());
        out["capabilities"] = list;
    }
    for (const auto& entry : m_subValidations)
        out[entry.first] = entry.second.ToJson();
    return out;
}

std::deque<CJsonValidationRule> CJsonCapabilitiesValidation::GetRules() const
{
    std::deque<CJsonValidationRule> rules;
    for (const auto& entry : m_capabilities)
        rules.push_back(entry.second.GetRule());
    // Sub-nodes add a rule with type 0 and no limits, so that a validator which does not allow
    // unspecified fields knows their names. Their contents are checked when ValidateValues
    // descends into them.
    for (const auto& entry : m_subValidations)
        rules.emplace_back(entry.first, 0, 0, Json::Value(), Json::Value(), Json::Value());
    return rules;
}

void CJsonCapabilitiesValidation::SetValidationSettings(const stValidationSettings& settings)
{
    // Both fields are replaced; the root flag is not part of the settings and stays.
    m_sMessage = settings.m_sMessage;
    m_ui1Validate = settings.m_ui1Validate;
}

// On -8, out is left as it was.
int CJsonCapabilitiesValidation::GetCapability(const std::string& name, CJsonCapability& out) const
{
    const auto it = m_capabilities.find(name);
    if (it == m_capabilities.end())
        return -8;
    out = it->second;
    return 1;
}

// The name has to equal the capability's own name, because GetRules builds its rule from the
// latter and not from the map key. A new name counts as widening, since the node had no such
// attribute before.
bool CJsonCapabilitiesValidation::SetCapability(const std::string& name, const CJsonCapability& capability)
{
    const auto it = m_capabilities.find(name);
    if (it == m_capabilities.end())
    {
        m_capabilities.emplace(name, capability);
        return true;
    }
    return it->second.MergeIn(capability);
}

int CJsonCapabilitiesValidation::GetSubValidation(const std::string& name, CJsonCapabilitiesValidation& out) const
{
    const CJsonCapabilitiesValidation* node = FindSubValidation(name);
    if (!node)
        return -8;
    out = *node;
    return 1;
}

// The pointer leads into the map and is valid while this node and its entry exist.
// GetSubValidation copies the whole subtree instead.
const CJsonCapabilitiesValidation* CJsonCapabilitiesValidation::FindSubValidation(const std::string& name) const
{
    const auto it = m_subValidations.find(name);
    return it == m_subValidations.end() ? nullptr : &it->second;
}

void CJsonCapabilitiesValidation::SetSubValidation(const std::string& name, const CJsonCapabilitiesValidation& node)
{
    // emplace keeps an existing node of that name, so this neither replaces nor merges.
    m_subValidations.emplace(name, node);
}

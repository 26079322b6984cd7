#pragma once

#include <deque>
#include <string>

#include <json/json.h>

#include "cjsoncapabilitiesvalidation.h"

struct stIncapability
{
    std::string m_sPath;
    std::string m_sText;
};

// One policy object removed by the capability check, with its reasons.
class CJsonCapabilityResult
{
public:
    CJsonCapabilityResult(const std::string& path, const Json::Value& value,
                          const CJsonCapabilitiesValidation& validation, const std::deque<stIncapability>& reasons)
        : m_sPath(path), m_value(value), m_validation(validation), m_incapabilities(reasons)
    {
    }
    virtual ~CJsonCapabilityResult() = default;

    // The root node's message with its %attr% variables filled from the
    // removed object, or a generic text when the node has no message.
    std::string ToString() const;
    std::deque<stIncapability> GetIncapabilities() const { return m_incapabilities; }
    const std::string& GetPath() const { return m_sPath; }
    const Json::Value& GetValue() const { return m_value; }

    static std::deque<std::string> FindStringVariables(const std::string& text);
    static std::string JsonValueToString(const Json::Value& value);

private:
    std::string m_sPath;
    Json::Value m_value;
    CJsonCapabilitiesValidation m_validation;
    std::deque<stIncapability> m_incapabilities;
};

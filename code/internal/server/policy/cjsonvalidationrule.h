#pragma once

#include <string>

#include <json/json.h>

// One rule of the JSON rule validator: the member it applies to, whether it
// is required, its JSON kind (CJsonAccess::eKind; 0 any kind, no value
// checks), the allowed values and the bounds of an integer or of a string's
// length.
class CJsonValidationRule
{
public:
    CJsonValidationRule() = default;
    CJsonValidationRule(const std::string& name, unsigned char required, int type, const Json::Value& values,
                        const Json::Value& max, const Json::Value& min)
        : m_sName(name), m_ui1Required(required), m_i4Type(type), m_values(values), m_max(max), m_min(min)
    {
    }
    virtual ~CJsonValidationRule() = default;

    std::string m_sName;
    unsigned char m_ui1Required = 0;
    int m_i4Type = 0;
    Json::Value m_values;
    Json::Value m_max;
    Json::Value m_min;
};

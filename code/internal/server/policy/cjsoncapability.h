#pragma once

#include <string>

#include <json/json.h>

#include "cjsonvalidationrule.h"
#include "preturninfo.h"

// One capability: an attribute a governed policy object may carry, its
// type and the values or bounds this server supports.
class CJsonCapability
{
public:
    CJsonCapability() = default;
    virtual ~CJsonCapability() = default;

    // 1; 0 with the reason in info; -19 for a value that is not an object.
    int Load(const Json::Value& value, stP_RETURNINFO* info);
    Json::Value ToJson() const;
    CJsonValidationRule GetRule() const;
    // Combines other into this one. Returns true when the result allows
    // more than this capability did (a wider bound, a removed bound, a new
    // value, a value list or forced value dropped).
    bool MergeIn(const CJsonCapability& other);
    // Appends the values of other that are missing; true when one was added.
    bool MergeValues(const Json::Value& other);
    bool ValueExists(const Json::Value& value) const;

    static int GetJsonType(const std::string& name);
    static const char* GetTypeName(int type);

    const std::string& GetName() const { return m_sName; }
    int GetType() const { return m_i4Type; }
    const Json::Value& GetValidValues() const { return m_values; }
    const Json::Value& GetUseValue() const { return m_useValue; }
    bool IsUseValueSet() const { return m_ui1UseValueSet == 1; }
    const Json::Value& GetMin() const { return m_min; }
    const Json::Value& GetMax() const { return m_max; }

private:
    std::string m_sName;
    int m_i4Type = 0;
    Json::Value m_values;
    Json::Value m_useValue;
    unsigned char m_ui1UseValueSet = 0;
    Json::Value m_min;
    Json::Value m_max;
};

#pragma once

#include <deque>
#include <string>

#include <json/json.h>

#include "cjsonvalidationrule.h"
#include "preturninfo.h"

struct stValidationError
{
    std::string m_sPath;
    std::string m_sMessage;
};

// Checks JSON objects against rules keyed by member name and stops at the
// first offence, which it records with its path and message.
class CJsonValidator
{
public:
    // An array's elements become the values to check, any other value the
    // single value.
    explicit CJsonValidator(const Json::Value& value);
    // Text that does not parse leaves no values.
    explicit CJsonValidator(const std::string& text);
    virtual ~CJsonValidator() = default;

    void SetPath(const std::string& path) { m_sPath = path; }
    void SetAllowUnspecifiedFields(unsigned char allow) { m_ui1AllowUnspecified = allow; }
    void AddRule(const std::string& name, unsigned char required, int type, const Json::Value& values);
    void AddRule(const std::string& name, unsigned char required, int type, const Json::Value& max,
                 const Json::Value& min);
    void SetRules(const std::deque<CJsonValidationRule>& rules) { m_rules = rules; }
    // 1 with a copy of the first rule of the name; -8 when none.
    int GetRule(const std::string& name, CJsonValidationRule& rule) const;
    int RemoveRule(const std::string& name);

    // 1 every value passed; 0 one error recorded (message in info); -19 a
    // value is not an object (no error recorded).
    int Validate(stP_RETURNINFO* info);
    std::deque<stValidationError> GetValidationErrors() const { return m_errors; }
    void ClearValidationErrors() { m_errors.clear(); }

    static const char* GetTypeName(int type);
    // Integers are compared signed: a negative member never passes a bound
    // of 0 or more, which unsigned comparison would let through.
    static int ValidateInteger(const Json::Value& member, const CJsonValidationRule& rule, std::string& message);
    static int ValidateString(const Json::Value& member, const CJsonValidationRule& rule, std::string& message);
    static int ValidateBoolean(const Json::Value& member, const CJsonValidationRule& rule, std::string& message);

private:
    void Init(const Json::Value& value);
    const CJsonValidationRule* FindRule(const std::string& name) const;
    void ValidationError(const std::string& message, const std::string& member, unsigned position,
                         stP_RETURNINFO* info);

    std::deque<Json::Value> m_values;
    std::deque<CJsonValidationRule> m_rules;
    unsigned char m_ui1AllowUnspecified = 0;
    std::string m_sPath;
    std::deque<stValidationError> m_errors;
};

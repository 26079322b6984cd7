/*
 * Checks a set of JSON values against rules looked up by member name. Construction fills m_values,
 * the rule setters fill m_rules, and Validate walks the values in order with the rules as they
 * stand at that moment. For each value it first looks for missing required members, then takes the
 * members present and hands integers, strings and booleans to their own checker. A checker only
 * returns a verdict and a message; ValidationError turns that into a path, stores it in m_errors
 * and copies it to the caller's info.
 */
#include "cjsonvalidator.h"

#include "cjsonaccess.h"

CJsonValidator::CJsonValidator(const Json::Value& value)
{
    Init(value);
}

CJsonValidator::CJsonValidator(const std::string& text)
{
    Json::Value root;
    if (CJsonAccess::Parse(text, root) == 1)
        Init(root);
}

// An array is split one level deep only, so an array nested inside it stays a single value and
// Validate later refuses it with -19. Old values are dropped first, so positions count from 0.
void CJsonValidator::Init(const Json::Value& value)
{
    m_values.clear();
    if (value.isArray())
    {
        for (Json::ArrayIndex i = 0; i < value.size(); ++i)
            m_values.push_back(value[i]);
    }
    else
        m_values.push_back(value);
}

// This overload leaves both bounds null, which switches the bound checks off. A values argument
// that is not an array switches the list check off as well, leaving just the type check.
void CJsonValidator::AddRule(const std::string& name, unsigned char required, int type, const Json::Value& values)
{
    m_rules.emplace_back(name, required, type, values, Json::Value(), Json::Value());
}

// The five-argument form takes max before min. Its values stay null, so any value within the
// bounds passes.
void CJsonValidator::AddRule(const std::string& name, unsigned char required, int type, const Json::Value& max,
                             const Json::Value& min)
{
    m_rules.emplace_back(name, required, type, Json::Value(), max, min);
}

// The first rule of a name wins and later duplicates have no effect. The pointer refers into
// m_rules, so it must not be kept across a change to the rules.
const CJsonValidationRule* CJsonValidator::FindRule(const std::string& name) const
{
    for (const auto& rule : m_rules)
        if (rule.m_sName == name)
            return &rule;
    return nullptr;
}

int CJsonValidator::GetRule(const std::string& name, CJsonValidationRule& rule) const
{
    const CJsonValidationRule* found = FindRule(name);
    if (!found)
        return -8;
    // The caller gets a copy, which stays valid when the rules change afterwards.
    rule = *found;
    return 1;
}

// Removes just the first match. If a second rule of the same name exists, it becomes the one
// FindRule returns.
int CJsonValidator::RemoveRule(const std::string& name)
{
    for (auto it = m_rules.begin(); it != m_rules.end(); ++it)
        if (it->m_sName == name)
        {
            // Erasing invalidates the iterator, so the method must return here instead of
            // continuing the loop.
            m_rules.erase(it);
            return 1;
        }
    return -8;
}

const char* CJsonValidator::GetTypeName(int type)
{
    static const char* const names[] = {"null", "integer", "uinteger", "real", "string", "boolean", "array", "object"};
    // The range test keeps an unknown code from indexing past the eight names.
    return type >= 0 && type <= 7 ? names[type] : "invalid";
}

// Checks max, then min, then the list of allowed values; the first failure sets the message. Both
// bounds are inclusive: with max 10, a value of 10 passes and 11 gives "too big (max size is 10)".
int CJsonValidator::ValidateInteger(const Json::Value& member, const CJsonValidationRule& rule, std::string& message)
{
    int64_t value = 0;
    if (!CJsonAccess::AsInteger(member, value))
    {
        message = "invalid value";
        return 0;
    }
    int64_t bound = 0;
    // A bound that is null or cannot be read as an integer is ignored, not treated as a failure.
    if (!rule.m_max.isNull() && CJsonAccess::AsInteger(rule.m_max, bound) && value > bound)
    {
        message = "too big (max size is " + std::to_string(bound) + ")";
        return 0;
    }
    if (!rule.m_min.isNull() && CJsonAccess::AsInteger(rule.m_min, bound) && value < bound)
    {
        message = "too small (min size is " + std::to_string(bound) + ")";
        return 0;
    }
    // An array restricts the value to its entries, so an empty array admits nothing. Entries that
    // are not integers are passed over.
    if (rule.m_values.isArray())
    {
        for (const auto& allowed : rule.m_values)
        {
            int64_t candidate = 0;
            if (CJsonAccess::AsInteger(allowed, candidate) && candidate == value)
                return 1;
        }
        message = "invalid value";
        return 0;
    }
    return 1;
}

// Works like the integer check, but the bounds apply to the length. That length counts bytes, so a
// two-byte UTF-8 character uses up two of the allowed maximum.
int CJsonValidator::ValidateString(const Json::Value& member, const CJsonValidationRule& rule, std::string& message)
{
    // A member that is not a string is measured as empty text, which avoids a conversion by
    // asString.
    const std::string text = member.isString() ? member.asString() : std::string();
    const int64_t length = static_cast<int64_t>(text.size());
    int64_t bound = 0;
    if (!rule.m_max.isNull() && CJsonAccess::AsInteger(rule.m_max, bound) && length > bound)
    {
        message = "too long (max length is " + std::to_string(bound) + ")";
        return 0;
    }
    if (!rule.m_min.isNull() && CJsonAccess::AsInteger(rule.m_min, bound) && length < bound)
    {
        message = "too short (min length is " + std::to_string(bound) + ")";
        return 0;
    }
    if (rule.m_values.isArray())
    {
        for (const auto& allowed : rule.m_values)
            if (allowed.isString() && allowed.asString() == text)
                return 1;
        message = "invalid value";
        return 0;
    }
    return 1;
}

// Only a list of allowed values can restrict a boolean; the bounds are not looked at.
int CJsonValidator::ValidateBoolean(const Json::Value& member, const CJsonValidationRule& rule, std::string& message)
{
    if (!rule.m_values.isArray())
        return 1;
    const bool value = member.isBool() && member.asBool();
    for (const auto& allowed : rule.m_values)
    {
        // Allowed entries may be numbers, where anything but zero means true. A list of [1]
        // therefore accepts true and rejects false, and a text entry counts as false.
        const bool truth = allowed.isBool() ? allowed.asBool() : (allowed.isNumeric() && allowed.asDouble() != 0.0);
        if (truth == value)
            return 1;
    }
    message = "invalid value";
    return 0;
}

// Builds the path from the prefix set by SetPath. With prefix "a" and member "b" a single value
// gives "a.b", while the second of several values gives "a[1].b". Without a prefix the path is the
// bare member name, even when there are several values.
void CJsonValidator::ValidationError(const std::string& message, const std::string& member, unsigned position,
                                     stP_RETURNINFO* info)
{
    std::string path;
    if (m_sPath.empty())
        path = member;
    else if (m_values.size() < 2)
        path = m_sPath + "." + member;
    else
        path = m_sPath + "[" + std::to_string(position) + "]." + member;
    m_errors.push_back({path, message});
    if (info)
        P_setInfoMessage(("Json validation error in '" + path + "': " + message).c_str(), info->m_szMessage);
}

int CJsonValidator::Validate(stP_RETURNINFO* info)
{
    // Errors of an earlier run are dropped, so the list holds at most the one error of this run.
    m_errors.clear();
    unsigned position = 0;
    for (const auto& value : m_values)
    {
        if (!value.isObject())
        {
            if (info)
                P_setInfoMessage(
                    ("Json value at position " + std::to_string(position) + " is not a json object").c_str(),
                    info->m_szMessage);
            return -19;
        }
        // Required members are checked before any content, so a missing member is reported ahead
        // of a wrong type elsewhere in the same object. A null member counts as missing.
        for (const auto& rule : m_rules)
        {
            if (rule.m_ui1Required != 1)
                continue;
            const Json::Value* member = CJsonAccess::Member(value, rule.m_sName.c_str());
            if (!member || member->isNull())
            {
                ValidationError("required", rule.m_sName, position, info);
                return 0;
            }
        }
        for (const auto& name : value.getMemberNames())
        {
            const Json::Value& member = value[name];
            // Each member present needs a rule unless unspecified fields are allowed; the flag
            // must be exactly 1 for that.
            const CJsonValidationRule* rule = FindRule(name);
            if (!rule)
            {
                if (m_ui1AllowUnspecified != 1)
                {
                    ValidationError("not valid", name, position, info);
                    return 0;
                }
                continue;
            }
            // Null passes here because required members were already refused as null above. Type 0
            // accepts any kind and skips the value checks.
            if (member.isNull() || rule->m_i4Type == 0)
                continue;
            const int kind = CJsonAccess::Kind(member);
            if (kind != rule->m_i4Type)
            {
                ValidationError(std::string("incorrect type (expected ") + GetTypeName(rule->m_i4Type) + ", was " +
                                    GetTypeName(kind) + ")",
                                name, position, info);
                return 0;
            }
            std::string message;
            int rc = 1;
            switch (kind)
            {
            case CJsonAccess::eInteger:
                rc = ValidateInteger(member, *rule, message);
                break;
            case CJsonAccess::eString:
                rc = ValidateString(member, *rule, message);
                break;
            case CJsonAccess::eBoolean:
                rc = ValidateBoolean(member, *rule, message);
                break;
            // Arrays and objects are checked for their kind only; their contents are not visited.
            case CJsonAccess::eArray:
            case CJsonAccess::eObject:
                break;
            // A kind without a checker is refused even though it matches the rule's type.
            default:
                message = std::string("Unsupported data type '") + GetTypeName(kind) + "'";
                rc = 0;
                break;
            }
            if (rc != 1)
            {
                ValidationError(message, name, position, info);
                return 0;
            }
        }
        ++position;
    }
    return 1;
}

/*
 * Describes what one attribute may hold: as loaded, a value list, integer bounds or a forced use
 * value. Load checks the whole description before it stores a field, so a refused one leaves the
 * object unchanged. GetRule passes the list and the bounds on for validation, while the use value
 * is written into the policy separately by AddDefaultValues. MergeIn takes over another
 * description of the attribute and reports whether more became allowed.
 */
#include "cjsoncapability.h"

#include "cjsonaccess.h"
#include "cjsonvalidator.h"

// The match is exact: 'integer' in lower case gives 0, which Load refuses.
int CJsonCapability::GetJsonType(const std::string& name)
{
    if (name == "STRING")
        return CJsonAccess::eString;
    if (name == "INTEGER")
        return CJsonAccess::eInteger;
    if (name == "BOOLEAN")
        return CJsonAccess::eBoolean;
    return 0;
}

// Type 0 reads as NULL here, but ToJson leaves the type out in that case.
const char* CJsonCapability::GetTypeName(int type)
{
    switch (type)
    {
    case CJsonAccess::eInteger:
        return "INTEGER";
    case CJsonAccess::eString:
        return "STRING";
    case CJsonAccess::eBoolean:
        return "BOOLEAN";
    default:
        return "NULL";
    }
}

int CJsonCapability::Load(const Json::Value& value, stP_RETURNINFO* info)
{
    if (!value.isObject())
        return -19;
    CJsonValidator validator(value);
    validator.SetAllowUnspecifiedFields(0);
    validator.AddRule("name", 1, CJsonAccess::eString, Json::Value());
    validator.AddRule("type", 1, CJsonAccess::eString, Json::Value());
    validator.AddRule("values", 0, CJsonAccess::eArray, Json::Value());
    validator.AddRule("usevalue", 0, 0, Json::Value());
    validator.AddRule("min", 0, CJsonAccess::eInteger, Json::Value());
    validator.AddRule("max", 0, CJsonAccess::eInteger, Json::Value());
    const int rc = validator.Validate(info);
    if (rc != 1)
        return rc;

    const Json::Value* values = CJsonAccess::Member(value, "values");
    const Json::Value* min = CJsonAccess::Member(value, "min");
    const Json::Value* max = CJsonAccess::Member(value, "max");
    const Json::Value* useValue = CJsonAccess::Member(value, "usevalue");
    // The forms exclude each other, so the two checks here leave a list, bounds or a use value,
    // never a mixture.
    if (values && (min || max))
    {
        P_setInfoMessage("Can't use 'values' and 'min'/'max' in the same capability", info->m_szMessage);
        return 0;
    }
    if (useValue && (min || max || values))
    {
        P_setInfoMessage("Can't use 'usevalue' and 'min'/'max'/'values' in the same capability", info->m_szMessage);
        return 0;
    }
    const std::string typeName = CJsonAccess::Text(value, "type");
    const int type = GetJsonType(typeName);
    if (type == 0)
    {
        P_setInfoMessage(("Invalid capability type '" + typeName + "'").c_str(), info->m_szMessage);
        return 0;
    }
    // An INTEGER list holding 1 and "2" is refused at its second element.
    if (values && values->isArray())
        for (const auto& element : *values)
            if (CJsonAccess::Kind(element) != type)
            {
                P_setInfoMessage("Values needs to be of same datatype", info->m_szMessage);
                return 0;
            }
    // A null bound means no bound from here on.
    const bool haveMin = min && !min->isNull();
    const bool haveMax = max && !max->isNull();
    if (type == CJsonAccess::eInteger)
    {
        int64_t lo = 0;
        int64_t hi = 0;
        // Compared only when both bounds are there: min 10 with max 5 is refused, 5 with 5 is
        // accepted.
        if (haveMin && haveMax && CJsonAccess::AsInteger(*min, lo) && CJsonAccess::AsInteger(*max, hi) && lo > hi)
        {
            P_setInfoMessage("Value in 'min' is bigger than 'max'", info->m_szMessage);
            return 0;
        }
    }
    else if (haveMin || haveMax)
    {
        P_setInfoMessage("Min/max are not applicable for data type", info->m_szMessage);
        return 0;
    }
    // The fields are set together after the last check, so an early return cannot leave a mix of
    // old and new values.
    m_sName = CJsonAccess::Text(value, "name");
    m_i4Type = type;
    m_ui1UseValueSet = useValue ? 1 : 0;
    m_useValue = useValue ? *useValue : Json::Value();
    m_values = values ? *values : Json::Value();
    m_min = haveMin ? *min : Json::Value();
    m_max = haveMax ? *max : Json::Value();
    return 1;
}

// Unset limits are null and are left out of the result.
Json::Value CJsonCapability::ToJson() const
{
    Json::Value out(Json::objectValue);
    out["name"] = m_sName;
    if (m_i4Type != 0)
        out["type"] = GetTypeName(m_i4Type);
    if (!m_values.isNull())
        out["values"] = m_values;
    if (!m_min.isNull())
        out["min"] = m_min;
    if (!m_max.isNull())
        out["max"] = m_max;
    if (!m_useValue.isNull())
        out["usevalue"] = m_useValue;
    return out;
}

CJsonValidationRule CJsonCapability::GetRule() const
{
    return CJsonValidationRule(m_sName, 0, m_i4Type, m_values, m_max, m_min);
}

bool CJsonCapability::ValueExists(const Json::Value& value) const
{
    if (!m_values.isArray())
        return false;
    // JsonCpp keeps signed and unsigned integers apart, so a 5 stored as one does not match a 5
    // stored as the other.
    for (const auto& element : m_values)
        if (element.type() == value.type() && element == value)
            return true;
    return false;
}

// Forms the union and never removes a value: 1, 2 merged with 2, 3 gives 1, 2, 3 and returns true.
// Elements that do not fit this capability's type are skipped.
bool CJsonCapability::MergeValues(const Json::Value& other)
{
    if (!other.isArray())
        return false;
    bool added = false;
    for (const auto& element : other)
    {
        if (ValueExists(element))
            continue;
        Json::Value converted;
        if (m_i4Type == CJsonAccess::eString && element.isString())
            converted = element.asString();
        else if (m_i4Type == CJsonAccess::eBoolean && element.isBool())
            converted = element.asBool();
        else if (m_i4Type == CJsonAccess::eInteger && CJsonAccess::Kind(element) == CJsonAccess::eInteger)
            converted = element.asInt();
        else
            continue;
        // A second look with the converted value: an unsigned 5 misses a signed 5 above but
        // matches it once converted.
        if (ValueExists(converted))
            continue;
        // The list is created only when there is a value to add, so a capability without a list
        // does not end up with an empty one.
        if (!m_values.isArray())
            m_values = Json::Value(Json::arrayValue);
        m_values.append(converted);
        added = true;
    }
    return added;
}

bool CJsonCapability::MergeIn(const CJsonCapability& other)
{
    // Worked out before the type is overwritten. Getting a first type does not count as a change.
    bool widened = other.m_i4Type != m_i4Type && m_i4Type != 0;
    m_sName = other.m_sName;
    // Set before MergeValues runs, because that converts by this type.
    m_i4Type = other.m_i4Type;
    if (m_ui1UseValueSet == 0 && other.m_ui1UseValueSet == 0)
    {
        // A bound that was not there cannot be widened, a dropped one always is, and bounds that
        // do not read as integers count as wider. Max 10 to 20 is wider; min 5 to 7 is not.
        auto wider = [](const Json::Value& mine, const Json::Value& theirs, bool upper) {
            if (mine.isNull())
                return false;
            if (theirs.isNull())
                return true;
            int64_t a = 0;
            int64_t b = 0;
            if (!CJsonAccess::AsInteger(mine, a) || !CJsonAccess::AsInteger(theirs, b))
                return true;
            return upper ? b > a : b < a;
        };
        widened = widened || wider(m_min, other.m_min, false) || wider(m_max, other.m_max, true);
        // The other side's bounds are taken as they are, narrower ones too, so the comparison has
        // to come first.
        m_min = other.m_min;
        m_max = other.m_max;
        // Read before merging, because MergeValues may create the list. Going from no list to a
        // list restricts, so only additions to an existing list count as widening.
        const bool hadList = m_values.isArray();
        // MergeValues stands first so that it runs in either case; behind hadList it would be
        // skipped when there was no list.
        if (MergeValues(other.m_values) && hadList)
            widened = true;
    }
    else
    {
        // A forced value on either side replaces every restriction.
        widened = widened || m_ui1UseValueSet == 1 || !m_values.isNull() || !m_min.isNull() || !m_max.isNull();
        // Cleared only now, because the result above depends on the old limits.
        m_min = Json::Value();
        m_max = Json::Value();
        m_values = Json::Value();
        m_useValue = other.m_useValue;
        m_ui1UseValueSet = other.m_ui1UseValueSet;
    }
    return widened;
}

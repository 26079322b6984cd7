/*
 * Turns a recorded removal into readable text by taking the node's message, or a standard one with
 * the path, and filling its %name% placeholders from the removed object.
 */
#include "cjsoncapabilityresult.h"

#include "cjsonaccess.h"

// Reads percent signs in pairs: "%name% and %id%" gives name and id. A last sign without a partner
// ends the search.
std::deque<std::string> CJsonCapabilityResult::FindStringVariables(const std::string& text)
{
    std::deque<std::string> names;
    size_t pos = 0;
    while (true)
    {
        const size_t open = text.find('%', pos);
        if (open == std::string::npos)
            break;
        const size_t close = text.find('%', open + 1);
        if (close == std::string::npos)
            break;
        names.push_back(text.substr(open + 1, close - open - 1));
        pos = close + 1;
    }
    return names;
}

std::string CJsonCapabilityResult::JsonValueToString(const Json::Value& value)
{
    switch (CJsonAccess::Kind(value))
    {
    case CJsonAccess::eString:
        return value.asString();
    case CJsonAccess::eBoolean:
        return value.asBool() ? "true" : "false";
    case CJsonAccess::eInteger:
        return std::to_string(value.asInt());
    default:
        return std::string();
    }
}

std::string CJsonCapabilityResult::ToString() const
{
    std::string text = m_validation.GetValidationSettings().m_sMessage;
    if (text.empty())
        text = "Json object " + m_sPath + " has been removed due to incompatibility";
    if (!m_value.isObject())
        return text;
    // The names are collected before the first replacement. A member the object lacks, or one that
    // is an object or array, is replaced with nothing.
    for (const auto& name : FindStringVariables(text))
    {
        const Json::Value* member = CJsonAccess::Member(m_value, name.c_str());
        const std::string replacement = member ? JsonValueToString(*member) : std::string();
        const std::string pattern = "%" + name + "%";
        std::string out;
        size_t pos = 0;
        while (true)
        {
            const size_t hit = text.find(pattern, pos);
            if (hit == std::string::npos)
                break;
            out.append(text, pos, hit - pos);
            out += replacement;
            // Goes on behind the placeholder in the old text, so a replacement that contains the
            // same placeholder is not expanded again and the loop ends.
            pos = hit + pattern.size();
        }
        out.append(text, pos, std::string::npos);
        text = out;
    }
    return text;
}

/*
 * Loads a set of validation nodes, merges sets and filters policy documents against them. A check
 * starts in Validate; WalkJson and WalkJsonAttributes then descend through the policy by turns
 * until a member name matches a root node. ValidateValues judges the objects found there against
 * the node and its sub-nodes: a pass is stored back, a failure is taken out and recorded in
 * m_results. What passes is walked further, since other root names may lie inside it. Load or
 * MergeIn has to come before a check, because an empty set governs nothing.
 */
#include "cjsoncapabilities.h"

#include "cjsonaccess.h"
#include "cjsonvalidator.h"

namespace
{
// The parser already bounds nesting; the walk keeps its own bound so that
// it never depends on where the value came from.
constexpr int kMaxWalkDepth = 128;

// The fallback covers both a missing member and one that does not read as an integer.
int64_t IntegerOr(const Json::Value& object, const char* name, int64_t fallback)
{
    const Json::Value* member = CJsonAccess::Member(object, name);
    int64_t value = 0;
    return member && CJsonAccess::AsInteger(*member, value) ? value : fallback;
}
} // namespace

int CJsonCapabilities::Load(const std::string& text, stP_RETURNINFO* info)
{
    Json::Value document;
    std::string errors;
    if (CJsonAccess::Parse(text, document, &errors) != 1)
    {
        P_setInfoMessage(errors.c_str(), info->m_szMessage);
        return -7;
    }
    return Load(document, info);
}

int CJsonCapabilities::Load(const Json::Value& document, stP_RETURNINFO* info)
{
    return LoadRootValidations(document, info);
}

// Adds to m_validations without clearing it, so a second load extends the set and replaces roots
// of the same name. A null document is an empty set and succeeds.
int CJsonCapabilities::LoadRootValidations(const Json::Value& document, stP_RETURNINFO* info)
{
    if (document.isNull())
        return 1;
    if (!document.isObject())
        return -19;
    for (const auto& name : document.getMemberNames())
    {
        // The root flag lets the node carry a 'message', which sub-validations may not have. The
        // node is stored only after its load succeeded, so a half-read one never enters the set.
        CJsonCapabilitiesValidation node(1);
        const int rc = node.Load(document[name], info);
        if (rc != 1)
            return rc;
        m_validations[name] = node;
    }
    return 1;
}

// Unknown roots are copied without a widening text: the walk does not validate a member that has
// no root node, so a new root restricts rather than opens.
void CJsonCapabilities::MergeIn(const CJsonCapabilities& other, std::deque<std::string>* widenings)
{
    for (const auto& entry : other.m_validations)
    {
        auto it = m_validations.find(entry.first);
        if (it == m_validations.end())
            m_validations.emplace(entry.first, entry.second);
        else
            MergeNodes(entry.second, it->second, entry.first, widenings);
    }
}

void CJsonCapabilities::MergeNodes(const CJsonCapabilitiesValidation& source,
                                   CJsonCapabilitiesValidation& destination, const std::string& path,
                                   std::deque<std::string>* widenings)
{
    for (const auto& entry : source.GetCapabilities())
    {
        // Read before SetCapability, which inserts a missing name and would make it look known.
        const bool known = destination.GetCapabilities().count(entry.first) != 0;
        const bool wider = destination.SetCapability(entry.first, entry.second);
        if (wider && widenings)
            widenings->push_back(known ? "capability '" + entry.first + "' of '" + path + "' widened"
                                       : "capability '" + entry.first + "' added to '" + path + "'");
    }
    // The source's settings win outright, message included. Only a step from validating to not
    // validating is reported, because switching it on restricts.
    const stValidationSettings before = destination.GetValidationSettings();
    const stValidationSettings after = source.GetValidationSettings();
    if (before.m_ui1Validate == 1 && after.m_ui1Validate != 1 && widenings)
        widenings->push_back("validation of '" + path + "' switched off");
    destination.SetValidationSettings(after);
    auto& destinationNodes = destination.GetSubValidations();
    for (const auto& entry : source.GetSubValidations())
    {
        auto it = destinationNodes.find(entry.first);
        if (it == destinationNodes.end())
        {
            // Unlike a new root, a new sub-node does widen: ValidateValues refuses an array or a
            // non-empty object that has no sub-node.
            destinationNodes.emplace(entry.first, entry.second);
            if (widenings)
                widenings->push_back("sub-validation '" + entry.first + "' added to '" + path + "'");
        }
        else
            MergeNodes(entry.second, it->second, path + "." + entry.first, widenings);
    }
}

int CJsonCapabilities::Export(Json::Value& document, stP_RETURNINFO*) const
{
    // Starts from null, so an empty set is exported as null, which LoadRootValidations takes back
    // as an empty set.
    document = Json::Value();
    for (const auto& entry : m_validations)
        document[entry.first] = entry.second.ToJson();
    return 1;
}

int CJsonCapabilities::Export(std::string& text, stP_RETURNINFO* info) const
{
    Json::Value document;
    Export(document, info);
    text = CJsonAccess::Write(document);
    return 1;
}

// Writes each use value over whatever the object holds, not just where the member is missing: with
// a use value of 1, a policy value of 3 becomes 1.
void CJsonCapabilities::AddDefaultValues(Json::Value& object, const CJsonCapabilitiesValidation& node)
{
    if (!object.isObject())
        return;
    for (const auto& entry : node.GetCapabilities())
        if (entry.second.IsUseValueSet())
            object[entry.first] = entry.second.GetUseValue();
}

int CJsonCapabilities::Validate(std::string& text, stP_RETURNINFO* info)
{
    Json::Value policy;
    std::string errors;
    if (CJsonAccess::Parse(text, policy, &errors) != 1)
    {
        if (info)
            P_setInfoMessage(errors.c_str(), info->m_szMessage);
        return -7;
    }
    const int rc = Validate(policy);
    text = CJsonAccess::Write(policy);
    return rc;
}

int CJsonCapabilities::Validate(Json::Value& policy)
{
    m_results.clear();
    return WalkJson("", policy, 0);
}

// Returns 1 or the code of the last failure below this value. Siblings of a failed element are
// still walked, so one pass finds them all.
int CJsonCapabilities::WalkJson(const std::string& path, Json::Value& value, int depth)
{
    if (depth > kMaxWalkDepth)
        return 1;
    if (value.isObject())
        return WalkJsonAttributes(path, value, depth + 1);
    int result = 1;
    if (value.isArray())
    {
        for (Json::ArrayIndex i = 0; i < value.size(); ++i)
        {
            const std::string elementPath = path + "[" + std::to_string(i) + "]";
            Json::Value& element = value[i];
            int rc = 1;
            if (element.isArray())
                rc = WalkJson(elementPath, element, depth + 1);
            else if (element.isObject())
                rc = WalkJsonAttributes(elementPath, element, depth + 1);
            if (rc != 1)
                result = rc;
        }
    }
    return result;
}

int CJsonCapabilities::WalkJsonAttributes(const std::string& path, Json::Value& object, int depth)
{
    int result = 1;
    // A snapshot of the names, because the loop removes members and may add
    // 'roledataelementpermissions'.
    const std::vector<std::string> names = object.getMemberNames();
    for (const auto& name : names)
    {
        if (!object.isMember(name))
            continue;
        // Fetched afresh for each name, as handling 'dataelements' may have replaced the
        // permissions since the names were listed. Without the check above, operator[] would
        // insert a missing member as null.
        Json::Value* member = &object[name];
        // The lookup uses the bare name, not the path, so a root node governs its member at
        // whatever depth it appears.
        const auto root = m_validations.find(name);
        if (root == m_validations.end())
        {
            // Ungoverned members are walked in place; only objects and
            // arrays can hold governed ones.
            if (!member->isObject() && !member->isArray())
                continue;
            const int rc = WalkJson(path.empty() ? name : path + "." + name, *member, depth);
            if (rc != 1)
                result = rc;
            continue;
        }
        const std::string memberPath = path.empty() ? name : path + "." + name;
        // The checks work on a copy, so their changes reach the policy only when the result is
        // stored back.
        Json::Value copy = *member;
        const CJsonCapabilitiesValidation& node = root->second;
        if (copy.isArray())
        {
            // Passing elements go into a new array, so reported indexes stay those of the input:
            // if element 1 of three fails, kept holds elements 0 and 2, and a failure of the last
            // is still reported as [2].
            Json::Value kept(Json::arrayValue);
            for (Json::ArrayIndex i = 0; i < copy.size(); ++i)
            {
                const std::string elementPath = memberPath + "[" + std::to_string(i) + "]";
                std::deque<stIncapability> list;
                Json::Value element = copy[i];
                const int rc = ValidateValues(elementPath, element, node, list, depth);
                if (rc == 1)
                {
                    // Walked before it is appended, because the walk may remove governed objects
                    // nested in the element.
                    const int walked = WalkJson(memberPath, element, depth);
                    kept.append(element);
                    if (walked != 1)
                        result = walked;
                    continue;
                }
                m_results.emplace_back(elementPath, element, node, list);
                result = rc;
                if (name == "dataelements")
                {
                    // Drops the permissions of the removed element: with id 7 removed, entries for
                    // 5, 7 and 9 become 5 and 9. The fallbacks differ so that a missing id never
                    // matches a missing dataelementid; an element without an id drops nothing.
                    const int64_t removedId = IntegerOr(element, "id", INT64_MIN);
                    Json::Value permissions(Json::arrayValue);
                    if (const Json::Value* old = CJsonAccess::Array(object, "roledataelementpermissions"))
                        for (const auto& permission : *old)
                            if (IntegerOr(permission, "dataelementid", INT64_MAX) != removedId ||
                                removedId == INT64_MIN)
                                permissions.append(permission);
                    object["roledataelementpermissions"] = permissions;
                }
            }
            // An array whose elements all failed stays as an empty array, whereas a failed single
            // object loses its member altogether.
            object[name] = kept;
        }
        else if (copy.isObject())
        {
            std::deque<stIncapability> list;
            const int rc = ValidateValues(memberPath, copy, node, list, depth);
            if (rc == 1)
            {
                // A failure of an inner root keeps this object, without the failed part, but still
                // changes the result.
                const int walked = WalkJson(memberPath, copy, depth);
                object[name] = copy;
                if (walked != 1)
                    result = walked;
            }
            else
            {
                object.removeMember(name);
                m_results.emplace_back(memberPath, copy, node, list);
                result = rc;
            }
        }
    }
    return result;
}

// Stops at the first failure, whose code becomes the verdict on the whole governed object, and
// puts the reasons in list. A value past the depth bound counts as failed.
int CJsonCapabilities::ValidateValues(const std::string& path, Json::Value& object,
                                      const CJsonCapabilitiesValidation& node, std::deque<stIncapability>& list,
                                      int depth)
{
    if (depth > kMaxWalkDepth)
    {
        list.push_back({path, "No capabilities for this object"});
        return 0;
    }
    if (node.GetValidationSettings().m_ui1Validate == 1)
    {
        // Use values go in before the rules run, so the check sees them and not what the policy
        // carried.
        AddDefaultValues(object, node);
        CJsonValidator validator(object);
        validator.SetRules(node.GetRules());
        validator.SetPath(path);
        validator.SetAllowUnspecifiedFields(0);
        stP_RETURNINFO info{};
        const int rc = validator.Validate(&info);
        if (rc != 1)
        {
            for (const auto& error : validator.GetValidationErrors())
                list.push_back({error.m_sPath, error.m_sMessage});
            return rc;
        }
    }
    if (!object.isObject())
        return 1;
    // Nested values need a sub-node even when validation is off here. An empty array needs one
    // too, while an empty object does not: with validation off and no sub-node for 'x', {"x": {}}
    // passes and {"x": []} fails.
    for (const auto& name : object.getMemberNames())
    {
        const std::string memberPath = path + "." + name;
        Json::Value copy = object[name];
        if (copy.isArray())
        {
            const CJsonCapabilitiesValidation* sub = node.FindSubValidation(name);
            if (!sub)
            {
                list.push_back({memberPath, "No capabilities for this object"});
                return 0;
            }
            for (Json::ArrayIndex i = 0; i < copy.size(); ++i)
            {
                Json::Value element = copy[i];
                const int rc = ValidateValues(memberPath + "[" + std::to_string(i) + "]", element, *sub, list,
                                              depth + 1);
                if (rc != 1)
                    return rc;
            }
        }
        else if (copy.isObject() && copy.size() > 0)
        {
            const CJsonCapabilitiesValidation* sub = node.FindSubValidation(name);
            if (!sub)
            {
                list.push_back({memberPath, "No capabilities for this object"});
                return 0;
            }
            const int rc = ValidateValues(memberPath, copy, *sub, list, depth + 1);
            if (rc != 1)
                return rc;
        }
    }
    return 1;
}

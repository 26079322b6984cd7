#pragma once

#include <deque>
#include <map>
#include <string>

#include <json/json.h>

#include "cjsoncapabilitiesvalidation.h"
#include "cjsoncapabilityresult.h"
#include "preturninfo.h"

// A capability set: root validation nodes by the name of the policy member
// they govern, and the results of the last policy check.
class CJsonCapabilities
{
public:
    CJsonCapabilities() = default;
    virtual ~CJsonCapabilities() = default;

    // 1; 0 or -19 from a node (the nodes before it stay); -7 text that does
    // not parse (the parser's messages in info).
    int Load(const std::string& text, stP_RETURNINFO* info);
    int Load(const Json::Value& document, stP_RETURNINFO* info);
    int LoadRootValidations(const Json::Value& document, stP_RETURNINFO* info);

    // Combines other into this set. Each way in which other allows more
    // than this set did is described in widenings (when given), one text per
    // widening, so that the caller can report it.
    void MergeIn(const CJsonCapabilities& other, std::deque<std::string>* widenings = nullptr);

    int Export(std::string& text, stP_RETURNINFO* info) const;
    int Export(Json::Value& document, stP_RETURNINFO* info) const;

    static void AddDefaultValues(Json::Value& object, const CJsonCapabilitiesValidation& node);
    const std::map<std::string, CJsonCapabilitiesValidation>& GetValidations() const { return m_validations; }

    // Walks the policy, removes every governed object that fails and the
    // role permissions of removed data elements, and records one result per
    // removed object. 1 nothing removed; -7 the text does not parse (text
    // unchanged); else the code of the failure reported last (0 or -19).
    // Whenever the text parsed it is replaced by the walked policy in
    // compact form.
    int Validate(std::string& text, stP_RETURNINFO* info);
    int Validate(Json::Value& policy);
    std::deque<CJsonCapabilityResult> GetCapabilityResults() const { return m_results; }

private:
    void MergeNodes(const CJsonCapabilitiesValidation& source, CJsonCapabilitiesValidation& destination,
                    const std::string& path, std::deque<std::string>* widenings);
    int WalkJson(const std::string& path, Json::Value& value, int depth);
    int WalkJsonAttributes(const std::string& path, Json::Value& object, int depth);
    int ValidateValues(const std::string& path, Json::Value& object, const CJsonCapabilitiesValidation& node,
                       std::deque<stIncapability>& list, int depth);

    std::map<std::string, CJsonCapabilitiesValidation> m_validations;
    std::deque<CJsonCapabilityResult> m_results;
};

/*
 * Checks that data elements with settings outside the capabilities are cut from a policy together
 * with their permissions, and that the reason is reported. The first test puts one fragment at a
 * time into an extra element DE_X, runs Validate, which rewrites the policy text in place, and
 * then compares both the text and the results. The second goes through CPolicyCapabilities with
 * capabilities supplied by the test host and follows the report into the audit and the merged set
 * into the export. The last shows that a policy with nothing to refuse comes back unchanged.
 */
#include "cjsoncapabilities.h"

#include <gtest/gtest.h>

#include <string>

#include "cjsonaccess.h"
#include "cpolicycapabilities.h"
#include "cpolicymanager.h"
#include "policygenerator.h"
#include "policytesthost.h"

namespace
{
// Text expected from ToString under the built-in capabilities. It names only the element; the
// offending path and reason are read from GetIncapabilities.
const char* const kReport = "You have deployed a policy which contains the data element 'DE_X' that has unsupported settings.";

// The sample policy with a third data element DE_X (id 9) that carries the
// fragment's members, and a permission on it.
std::string WithElement(const std::string& members)
{
    Json::Value doc;
    CJsonAccess::Parse(SamplePolicy(), doc);
    Json::Value element;
    // This base element passes the check as it stands, which the plain case relies on, so a
    // refusal comes from the fragment alone.
    CJsonAccess::Parse(R"({"id":9,"name":"DE_X","algorithm":"QID_AES256_CBC","ivtype":"IV_NONE",)"
                       R"("checksumtype":"CHECKSUM_NONE","paddingtype":"PADDING_PKCS5",)"
                       R"("cipherformat":"CT_HEADER_FORMAT_NONE","currentkeyid":1,)"
                       R"("keys":[{"id":1,"keyvalue":"000102030405060708090A0B0C0D0E0F000102030405060708090A0B0C0D0E0F"}]})",
                       element);
    Json::Value extra;
    // The fragment is a bare member list, so an empty one becomes an empty object and changes
    // nothing.
    CJsonAccess::Parse("{" + members + "}", extra);
    // A name the base element already has is replaced and a new name is added: a fragment with
    // algorithm QID_DES_CBC takes the place of QID_AES256_CBC, while colour becomes an extra
    // member.
    for (const auto& name : extra.getMemberNames())
        element[name] = extra[name];
    doc["policies"][0]["dataelements"].append(element);
    // Must refer to id 9, the id of DE_X, because the test expects this permission to disappear
    // with the element.
    Json::Value permission;
    CJsonAccess::Parse(R"({"policyid":1,"roleid":3,"dataelementid":9,"access":"1110","audit":"11110000"})",
                       permission);
    doc["policies"][0]["roledataelementpermissions"].append(permission);
    return CJsonAccess::Write(doc);
}

// Builds a fragment for WithElement. Node NUMERIC with the setting maxlength 4096 yields a
// tokenname TE and a tokenelement of type 1 holding a NUMERIC object with that setting.
std::string Token(const std::string& node, const std::string& settings)
{
    return R"("tokenname":"TE","tokenelement":{"type":1,")" + node + R"(":{)" + settings + "}}";
}
} // namespace

TEST(CapabilityCheck, FragmentsToReports)
{
    // DE_X is appended after the two elements of the sample policy, hence index 2 in the reported
    // paths.
    const std::string p = "policies[0].dataelements[2].";
    struct Case
    {
        const char* m_what;
        std::string m_members;
        std::string m_path; // empty: DE_X is kept
        std::string m_reason;
    };
    // Bounds are inclusive, so 8192 passes and 8193 is refused. Unknown members are treated
    // differently by depth: directly in the element even an empty object is not valid, while
    // inside a key an empty object passes, but an object with members or an empty array is refused
    // for having no capabilities.
    const Case cases[] = {
        {"plain element", "", "", ""},
        {"unsupported algorithm", R"("algorithm":"QID_DES_CBC")", p + "algorithm", "invalid value"},
        {"key id at the bound", R"("currentkeyid":8192)", "", ""},
        {"key id beyond the bound", R"("currentkeyid":8193)", p + "currentkeyid", "too big (max size is 8192)"},
        {"unknown member", R"("colour":"red")", p + "colour", "not valid"},
        {"name of the wrong type", R"("description":5)", p + "description",
         "incorrect type (expected string, was integer)"},
        {"type outside its values", R"("type":3)", p + "type", "invalid value"},
        {"unknown object", R"("extra":{})", p + "extra", "not valid"},
        {"nested object without capabilities",
         R"("keys":[{"id":1,"keyvalue":"00","wrap":{"a":1}}])", p + "keys[0].wrap",
         "No capabilities for this object"},
        {"nested array without capabilities", R"("keys":[{"id":1,"keyvalue":"00","list":[]}])",
         p + "keys[0].list", "No capabilities for this object"},
        {"empty nested object", R"("keys":[{"id":1,"keyvalue":"00","wrap":{}}])", "", ""},
        {"token length at the bound", Token("NUMERIC", R"("tokenizer":2,"maxlength":4096)"), "", ""},
        {"token length beyond the bound", Token("NUMERIC", R"("tokenizer":2,"maxlength":4097)"),
         p + "tokenelement.NUMERIC.maxlength", "too big (max size is 4096)"},
        {"two token rounds", Token("NUMERIC", R"("tokenizationrounds":2)"),
         p + "tokenelement.NUMERIC.tokenizationrounds", "invalid value"},
        {"date-time tokenizer", Token("DATETIME", R"("tokenizer":7)"), "", ""},
        {"date-time with another tokenizer", Token("DATETIME", R"("tokenizer":2)"),
         p + "tokenelement.DATETIME.tokenizer", "invalid value"},
        {"date separators", Token("DATE_YYYYMMDD", R"("allowseparators":1)"),
         p + "tokenelement.DATE_YYYYMMDD.allowseparators", "invalid value"},
        {"FPE mode", R"("algorithm":"QID_FPE","fpeelement":{"plaintextalphabet":"NUMERIC","mode":"FF3"})",
         p + "fpeelement.mode", "invalid value"},
        {"FPE rounds", R"("algorithm":"QID_FPE","fpeelement":{"plaintextalphabet":"NUMERIC","NUMERIC":{"rounds":8}})",
         p + "fpeelement.NUMERIC.rounds", "invalid value"},
    };
    CJsonCapabilities capabilities;
    stP_RETURNINFO info{};
    ASSERT_EQ(1, capabilities.Load(CPolicyCapabilities::GetBuiltInDocument(), &info)) << info.m_szMessage;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_what);
        // A fresh copy per case keeps the results of one case out of the count of the next, while
        // the built-in document is loaded only once.
        CJsonCapabilities check = capabilities;
        std::string text = WithElement(c.m_members);
        // Takes the text by reference: after the call it holds the policy without the refused
        // element, so it has to be parsed again below.
        const int rc = check.Validate(text, &info);
        Json::Value out;
        ASSERT_EQ(1, CJsonAccess::Parse(text, out));
        const Json::Value& policy = out["policies"][0];
        if (c.m_path.empty())
        {
            EXPECT_EQ(1, rc);
            EXPECT_TRUE(check.GetCapabilityResults().empty());
            EXPECT_EQ(3u, policy["dataelements"].size());
            continue;
        }
        // The return value tells that something was refused, yet the text must still be a complete
        // policy that parses.
        EXPECT_NE(1, rc);
        ASSERT_EQ(1u, check.GetCapabilityResults().size());
        const CJsonCapabilityResult result = check.GetCapabilityResults()[0];
        EXPECT_EQ(kReport, result.ToString());
        ASSERT_EQ(1u, result.GetIncapabilities().size());
        EXPECT_EQ(c.m_path, result.GetIncapabilities()[0].m_sPath);
        EXPECT_EQ(c.m_reason, result.GetIncapabilities()[0].m_sText);
        // DE_X and its permission are gone; the rest stays.
        ASSERT_EQ(2u, policy["dataelements"].size());
        // WithElement raised the permissions to four; only the one for element 9 may go.
        EXPECT_EQ(3u, policy["roledataelementpermissions"].size());
    }
}

TEST(CapabilityCheck, DownloadedCapabilitiesNarrowAndTheReportGoesToTheAudit)
{
    CTestPolicyHost host(75);
    host.m_sCapabilities = R"({"dataelements":{"validationsettings":{"validate":true,)"
                           R"("message":"Data element '%name%' is not supported on this node."},)"
                           R"("capabilities":[{"name":"currentkeyid","type":"INTEGER","min":1,"max":4096}]}})";
    // A key id of 5000 passes the built-in bound of 8192 but not the 4096 set above, so the
    // element is cut only if the narrower bound takes effect.
    host.SetPolicy(WithElement(R"("currentkeyid":5000)"));
    CPolicyManager manager(&host);
    CPolicyCapabilities check(&manager, &host);
    PString policy;
    EXPECT_EQ(1, check.GetSupportedPolicy(policy)) << "the audit record was written";
    ASSERT_EQ(1u, host.m_audit.size());
    EXPECT_EQ(86, host.m_audit[0].first);
    // Position 0 means the audit text begins with the configured message, with %name% replaced by
    // DE_X.
    EXPECT_EQ(0u, host.m_audit[0].second.find("Data element 'DE_X' is not supported on this node. Zavserver : "));
    Json::Value out;
    ASSERT_EQ(1, CJsonAccess::Parse(policy.c_str(), out));
    EXPECT_EQ(2u, out["policies"][0]["dataelements"].size());
    // The merged set was handed over for export and keeps the built-in nodes.
    EXPECT_NE(std::string::npos, host.m_sExported.find("\"tokenelement\""));
    EXPECT_NE(std::string::npos, host.m_sExported.find("\"max\":4096"));
}

TEST(CapabilityCheck, GeneratedPolicyPassesWhole)
{
    policygen::stShape shape;
    shape.m_elements = 40;
    shape.m_roles = 12;
    std::string text = CJsonAccess::Write(policygen::Generate(shape));
    // Kept because Validate may rewrite its argument; with nothing refused the text must match it
    // byte for byte.
    const std::string before = text;
    CJsonCapabilities capabilities;
    ASSERT_EQ(1, capabilities.Load(CPolicyCapabilities::GetBuiltInDocument(), nullptr));
    EXPECT_EQ(1, capabilities.Validate(text, nullptr));
    EXPECT_EQ(before, text);
}

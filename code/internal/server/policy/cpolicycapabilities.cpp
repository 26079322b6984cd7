/*
 * Checks a policy against a tree of supported settings and hands back the checked result as text
 * and as a tree. The free functions build the built-in tree: small helpers append entries to a
 * node, larger ones assemble whole nodes, and BuildDocument joins and serializes them.
 * GetSupportedPolicy loads that document, merges in the downloaded capabilities, exports the
 * merged set to the host, and then fetches, converts, parses and validates the policy. The merge
 * has to come before the validation, because the merged set is what Validate applies. The text is
 * written again from the tree after validation, so both outputs describe the same policy.
 */
#include "cpolicycapabilities.h"

#include <deque>
#include <initializer_list>

#include <unistd.h>

#include "cbaselogger.h"
#include "cjsonaccess.h"
#include "cjsoncapabilities.h"
#include "cpolicyhost.h"

namespace
{
// Makes the frame shared by the nodes of the document. Without a message the "message" key is left
// out altogether. The capabilities array is created explicitly, so a node that gets no entries,
// such as "keys", still carries an empty list.
Json::Value Node(bool validate, const char* message = nullptr)
{
    Json::Value node(Json::objectValue);
    node["validationsettings"]["validate"] = validate;
    if (message)
        node["validationsettings"]["message"] = message;
    node["capabilities"] = Json::Value(Json::arrayValue);
    return node;
}

// Appends an entry that states a type but neither values nor a limit, for example name "id" with
// type "INTEGER".
void Any(Json::Value& node, const char* name, const char* type)
{
    Json::Value capability(Json::objectValue);
    capability["name"] = name;
    capability["type"] = type;
    node["capabilities"].append(capability);
}

// Appends an INTEGER entry with a list of values. A list of one, such as {10} for "rounds", names
// a single value.
void Values(Json::Value& node, const char* name, std::initializer_list<int> values)
{
    Json::Value capability(Json::objectValue);
    capability["name"] = name;
    capability["type"] = "INTEGER";
    capability["values"] = Json::Value(Json::arrayValue);
    for (int v : values)
        capability["values"].append(v);
    node["capabilities"].append(capability);
}

// String counterpart of Values. The JSON value copies each string, so the lists passed in may be
// temporaries.
void Texts(Json::Value& node, const char* name, std::initializer_list<const char*> values)
{
    Json::Value capability(Json::objectValue);
    capability["name"] = name;
    capability["type"] = "STRING";
    capability["values"] = Json::Value(Json::arrayValue);
    for (const char* v : values)
        capability["values"].append(v);
    node["capabilities"].append(capability);
}

// Appends an INTEGER entry with one limit, where bound is itself the JSON key: "minlength", "min",
// 0 gives an entry with "min": 0. Two calls for one name would append two separate entries, not
// one entry with both limits.
void Bound(Json::Value& node, const char* name, const char* bound, int value)
{
    Json::Value capability(Json::objectValue);
    capability["name"] = name;
    capability["type"] = "INTEGER";
    capability[bound] = value;
    node["capabilities"].append(capability);
}

// Describes the plain fields of a data element. The nested objects are attached later by
// BuildDocument. The %name% mark goes into the document unchanged.
Json::Value DataElementsNode()
{
    Json::Value node =
        Node(true, "You have deployed a policy which contains the data element '%name%' that has unsupported settings.");
    Any(node, "id", "INTEGER");
    Any(node, "name", "STRING");
    Any(node, "description", "STRING");
    Bound(node, "initialkeyid", "max", 8192);
    Bound(node, "currentkeyid", "max", 8192);
    Texts(node, "algorithm",
          {"QID_NONE", "QID_TOKEN", "QID_AES128_CBC", "QID_AES128_DTP2", "QID_AES128_CUSP", "QID_AES256_CBC",
           "QID_AES256_DTP2", "QID_AES256_CUSP", "QID_SHA1_HMAC", "QID_SHA1_DTP2", "QID_3DES_CBC", "QID_3DES_CUSP",
           "QID_3DES_DTP2", "QID_FPE"});
    Texts(node, "ivtype", {"IV_NONE", "IV_SYSTEM_APPEND"});
    Texts(node, "checksumtype", {"CHECKSUM_NONE", "CHECKSUM_CRC32", "CHECKSUM_CRC32_APPEND"});
    Texts(node, "paddingtype", {"PADDING_NONE", "PADDING_PKCS5", "PADDING_RSA_PKCS1_V15"});
    Texts(node, "cipherformat", {"CT_HEADER_FORMAT_INVALID", "CT_HEADER_FORMAT_NONE", "CT_HEADER_INSERT_KEYID_V1"});
    Any(node, "createdtime", "INTEGER");
    Any(node, "modifiedtime", "INTEGER");
    Any(node, "keylifetime", "INTEGER");
    Any(node, "tokenname", "STRING");
    Values(node, "type", {1, 2});
    Any(node, "formatname", "STRING");
    Any(node, "etag", "STRING");
    return node;
}

// Describes the FPE settings: a few general fields, then one child node for each plaintext
// alphabet, stored under the alphabet's own name.
Json::Value FpeNode()
{
    Json::Value node = Node(true);
    Any(node, "id", "INTEGER");
    Any(node, "plaintextalphabet", "STRING");
    Texts(node, "algorithm", {"QID_AES256_CBC"});
    Texts(node, "mode", {"FF1"});
    Any(node, "ivname", "STRING");
    for (const char* alphabet : {"NUMERIC", "ALPHANUMERIC", "ALPHA", "UNICODE_BASIC_LATIN_AND_LATIN1_SUPPLEMENT_ALPHA",
                                 "UNICODE_BASIC_LATIN_AND_LATIN1_SUPPLEMENT_ALPHANUMERIC"})
    {
        Json::Value sub = Node(true);
        Any(sub, "plainencoding", "STRING");
        Any(sub, "ciphertextalphabet", "STRING");
        Any(sub, "cipherencoding", "STRING");
        Bound(sub, "mininputlength", "min", 0);
        // The limit is the largest value a 32-bit int can hold, which is also the type that Bound
        // takes.
        Bound(sub, "maxmessagelength", "max", 2147483647);
        Values(sub, "lengthpreserving", {0, 1});
        Values(sub, "rounds", {10});
        Values(sub, "allowseparators", {0, 1});
        Any(sub, "tweakmode", "STRING");
        Values(sub, "maxtweaklength", {256});
        Any(sub, "fromleft", "INTEGER");
        Any(sub, "fromright", "INTEGER");
        Texts(sub, "keymode", {"INTERNAL"});
        Values(sub, "allowshortinput", {0, 1, 2});
        // The conversion to std::string makes this compare the characters; two const char pointers
        // would be compared by address. The numeric alphabet alone gets the three extra fields.
        if (std::string(alphabet) == "NUMERIC")
        {
            Texts(sub, "splnumhandlingtype", {"NONE", "CCN"});
            Values(sub, "valueidentification", {0, 1, 2, 3, 4, 5});
            Any(sub, "valueidentificationpos", "INTEGER");
        }
        node[alphabet] = sub;
    }
    return node;
}

// One row of the table in TokenNode. The initializer lists are views of arrays that the row does
// not own, so a row must not be kept after TokenNode returns.
struct stTokenNode
{
    // Key under which the child node is stored.
    const char* m_szName;
    std::initializer_list<int> m_tokenizers;
    // The single value listed for "formatname". It can differ from the key: CREDITCARD lists
    // NUMERIC, and DATE_DDMMYYYY lists LONG US DATE.
    const char* m_szFormat;
    std::initializer_list<int> m_separators;
    // Names of extra fields. Further supplies their types and values, so each name used here needs
    // a branch there.
    std::initializer_list<const char*> m_further;
};

// Turns a bare field name into its full entry, which keeps types and values in one place for all
// rows: "integersize" becomes an INTEGER entry with the values 2, 4 and 8. A name that matches no
// branch adds nothing and raises no error.
void Further(Json::Value& node, const char* name)
{
    const std::string n = name;
    if (n == "tokenoption")
        Any(node, name, "STRING");
    else if (n == "fromleft" || n == "fromright" || n == "valueidentificationpos")
        Any(node, name, "INTEGER");
    else if (n == "internaliv" || n == "tokenizetime" || n == "distinguishabledate")
        Values(node, name, {0, 1});
    else if (n == "allowshorttoken" || n == "dateinclear")
        Values(node, name, {0, 1, 2});
    else if (n == "valueidentification")
        Values(node, name, {0, 1, 2, 3, 4, 5});
    else if (n == "integersize")
        Values(node, name, {2, 4, 8});
}

// Describes the token settings: general fields first, then one child node for each row of the
// table.
Json::Value TokenNode()
{
    Json::Value node = Node(true);
    Any(node, "id", "INTEGER");
    Values(node, "type", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17});
    Any(node, "label", "STRING");
    Any(node, "tokenoption", "STRING");
    Any(node, "createdtime", "INTEGER");
    Any(node, "modifiedtime", "INTEGER");
    Any(node, "ivelement", "INTEGER");
    Any(node, "ivname", "STRING");
    // Copying an initializer list copies only the view, not the array, so this list has to stay
    // alive as long as the rows that use it.
    const std::initializer_list<const char*> common = {"tokenoption", "fromleft", "fromright", "internaliv",
                                                       "allowshorttoken"};
    const stTokenNode nodes[] = {
        {"NUMERIC", {2, 3, 4, 5, 8}, "NUMERIC", {0, 1}, common},
        {"ALPHABETIC", {2, 3}, "ALPHABETIC", {0, 1}, common},
        {"ALPHANUMERIC", {2, 3}, "ALPHANUMERIC", {0, 1}, common},
        {"PRINTABLE", {2}, "PRINTABLE", {0, 1}, common},
        {"UPPERALPHABETIC", {2, 3}, "UPPER-CASE ALPHABETIC", {0, 1}, common},
        {"UPPERALPHANUMERIC", {2, 3}, "UPPER-CASE ALPHANUMERIC", {0, 1}, common},
        {"LOWERASCII", {2}, "LOWER ASCII", {0, 1}, common},
        {"DATE_YYYYMMDD", {2, 3, 4, 5, 8}, "ISO DATE", {0}, {"tokenoption"}},
        {"DATE_DDMMYYYY", {2, 3, 4, 5, 8}, "LONG US DATE", {0}, {"tokenoption"}},
        {"DATE_MMDDYYYY", {2, 3, 4, 5, 8}, "US DATE", {0}, {"tokenoption"}},
        {"DECIMAL", {6}, "DECIMAL", {0, 1}, {"tokenoption"}},
        {"UNICODE", {2, 3}, "UNICODE", {0, 1}, {"allowshorttoken", "tokenoption"}},
        {"BINARY", {2, 3}, "BINARY", {0, 1}, {"tokenoption", "fromleft", "fromright", "internaliv"}},
        {"DATETIME", {7}, "NUMERIC", {0, 1}, {"tokenoption", "tokenizetime", "distinguishabledate", "dateinclear"}},
        {"CREDITCARD",
         {2, 3, 4, 5, 8},
         "NUMERIC",
         {0, 1},
         {"tokenoption", "fromleft", "fromright", "internaliv", "valueidentification", "valueidentificationpos"}},
        {"EMAIL", {2, 3}, "ALPHANUMERIC", {0, 1}, {"tokenoption", "allowshorttoken"}},
        {"INTEGER", {2}, "INTEGER", {0, 1}, {"tokenoption", "integersize"}},
    };
    // The INTEGER row, for example, yields tokenizer 2, format INTEGER, a minimum length of 0, a
    // maximum length of 4096 and separators 0 and 1, followed by "tokenoption" and "integersize"
    // from its extra names.
    for (const auto& entry : nodes)
    {
        Json::Value sub = Node(true);
        Values(sub, "tokenizer", entry.m_tokenizers);
        Texts(sub, "formatname", {entry.m_szFormat});
        Bound(sub, "minlength", "min", 0);
        Bound(sub, "maxlength", "max", 4096);
        Values(sub, "lengthpreserving", {0, 1});
        Values(sub, "tokenizationrounds", {1, 3});
        Values(sub, "allowseparators", entry.m_separators);
        for (const char* name : entry.m_further)
            Further(sub, name);
        node[entry.m_szName] = sub;
    }
    return node;
}

// Joins the nodes into the JSON text. The children are attached before dataElements is assigned to
// the root, because that assignment copies the value and later additions would not reach the root.
std::string BuildDocument()
{
    Json::Value dataElements = DataElementsNode();
    // This node has validation switched off and lists no capabilities.
    dataElements["keys"] = Node(false);
    dataElements["fpeelement"] = FpeNode();
    dataElements["tokenelement"] = TokenNode();
    Json::Value root(Json::objectValue);
    root["dataelements"] = dataElements;
    return CJsonAccess::Write(root);
}

void Log(eLogLevelTag level, const std::string& text, int code = 1)
{
    CBaseLogger::GetInstance()->Log(level, PString(text.c_str()), code);
}
} // namespace

const std::string& CPolicyCapabilities::GetBuiltInDocument()
{
    // Built on the first call and only once, even when several threads arrive together. The
    // returned reference stays valid for later calls.
    static const std::string document = BuildDocument();
    return document;
}

int CPolicyCapabilities::GetSupportedPolicy(PString& policy)
{
    Json::Value tree;
    return GetSupportedPolicy(policy, tree);
}

int CPolicyCapabilities::GetSupportedPolicy(PString& policy, Json::Value& tree)
{
    // Cleared before the first possible return, so a caller that reuses its tree does not find the
    // previous policy in it after a failure.
    tree = Json::Value();
    if (!m_pHost)
        return 0;
    try
    {
        CJsonCapabilities capabilities;
        stP_RETURNINFO info{};
        // The built-in text goes through the same loader as a downloaded one. A failure ends the
        // check, since there would be nothing to validate the policy against.
        int rc = capabilities.Load(GetBuiltInDocument(), &info);
        if (rc != 1)
        {
            Log(eLogLevelTag::SEVERE, std::string("Failed to load capabilities, Cause: ") + info.m_szMessage, rc);
            return rc;
        }
        PString downloaded;
        // The download is optional: another result or an empty text leaves the built-in
        // capabilities as they are. Once a text is there, however, failing to convert or load it
        // fails the whole call instead of falling back.
        if (m_pHost->GetNewCapabilities(downloaded) == 1 && downloaded.length() > 0)
        {
            rc = downloaded.ToSystem();
            if (rc != 1)
            {
                Log(eLogLevelTag::SEVERE, "Failed to convert new capabilities", rc);
                return rc;
            }
            CJsonCapabilities extra;
            stP_RETURNINFO extraInfo{};
            rc = extra.Load(std::string(downloaded.c_str(), downloaded.length()), &extraInfo);
            if (rc != 1)
            {
                Log(eLogLevelTag::SEVERE,
                    std::string("Failed to load new capabilities, Cause: ") + extraInfo.m_szMessage, rc);
                return rc;
            }
            // The central server may widen what the built-in document allows;
            // it is obeyed, and every widening is put on record.
            std::deque<std::string> widenings;
            capabilities.MergeIn(extra, &widenings);
            for (const auto& text : widenings)
                Log(eLogLevelTag::WARNING, "Downloaded capabilities widen the built-in ones: " + text);
        }
        std::string exported;
        // The merged set reaches the host before the policy is fetched, so it is handed over even
        // when a later step fails. A failed export only logs a warning, because the validation
        // does not depend on it.
        if (capabilities.Export(exported, &info) == 1)
            m_pHost->SetCapabilities(PString(exported.c_str()));
        else
            Log(eLogLevelTag::WARNING, "Failed to export capabilities!\n");

        rc = m_pHost->GetPolicy(policy);
        if (rc != 1)
        {
            Log(eLogLevelTag::WARNING, "Failed to fetch policy!\n", rc);
            return rc;
        }
        rc = policy.ToSystem();
        if (rc != 1)
        {
            Log(eLogLevelTag::WARNING, "Failed to convert Policy.\n", rc);
            return rc;
        }
        // The length is passed along so that the text is not cut at an embedded zero byte.
        if (CJsonAccess::Parse(std::string(policy.c_str(), policy.length()), tree) != 1)
        {
            // A failed parse may have filled part of the tree, so it is emptied before returning.
            tree = Json::Value();
            Log(eLogLevelTag::WARNING, "Failed to parse policy");
            return -7;
        }
        // Validate works on the tree itself, so the text must be written after it. This happens
        // for a result other than 1 as well, and the caller then gets the text that belongs to the
        // checked tree.
        rc = capabilities.Validate(tree);
        policy = PString(CJsonAccess::Write(tree).c_str());
        if (rc == 1)
            return 1;
        // Without a manager the result of the validation is returned directly and no audit or
        // deployment records are written.
        if (!m_pManager)
            return rc;

        char host[512] = {0};
        // The buffer starts zeroed and its last byte is kept out of the call, so a host name that
        // is cut short still ends in a zero.
        gethostname(host, sizeof(host) - 1);
        int current = 1;
        for (const auto& result : capabilities.GetCapabilityResults())
        {
            const std::string message = result.ToString() + " Zavserver : " + host + ".";
            // A record that cannot be saved is logged and the loop goes on, so the remaining
            // objects still get their own records.
            current = m_pHost->SavePolicyLog(86, PString(message.c_str()));
            if (current != 1)
                Log(eLogLevelTag::WARNING, "Failed to save log!\n", current);
            std::string line = message + "\nCause: ";
            for (const auto& reason : result.GetIncapabilities())
                line += reason.m_sText + " for the path " + reason.m_sPath + "\n";
            Log(eLogLevelTag::WARNING, line);
            // The status report must not call a pruned policy OK.
            m_pHost->AddDeployLog(eLogLevelTag::WARNING, PString(result.ToString().c_str()));
        }
        return current;
    }
    catch (const std::exception& e)
    {
        // An exception from a step above is reported like a policy that cannot be parsed: an empty
        // tree and -7.
        tree = Json::Value();
        Log(eLogLevelTag::WARNING, std::string("Failed to parse policy: ") + e.what());
        return -7;
    }
}

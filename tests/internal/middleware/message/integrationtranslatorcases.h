#pragma once

// A table of integration bodies to write and to read, with edge values in
// every kind of field, and the text that sums up what the translator made
// of each: result code and bytes for writing, result code and every
// element read back for reading. The answers were taken once from the list
// path of the translator and are kept in cintegrationtranslator_test.cpp,
// so any faster path must give exactly the same.

#include <string>
#include <utility>
#include <vector>

#include "cintegrationtranslator.h"
#include "integrationbody.h"

namespace integrationcases
{
using Attributes = std::vector<std::pair<std::string, std::string>>;

struct stList
{
    std::string element;
    Attributes attributes;
};

struct stEncodeCase
{
    std::string name;
    unsigned int id;
    int status;
    std::vector<stList> lists;
};

struct stDecodeCase
{
    std::string name;
    unsigned int id;
    std::vector<unsigned char> body;
};

inline const std::vector<std::string>& IntegerValues()
{
    static const std::vector<std::string> values = {
        "0", "1", "-8", "-1", "2147483647", "-2147483648", "4294967295", "4294967296",
        "99999999999", "-9999999999", "abc", "", " 12", "12abc", "+7", "-0"};
    return values;
}

inline const std::vector<std::string>& BinaryValues()
{
    static const std::vector<std::string> values = {
        "", "00", "abcd", "ABCD", "ABC", "ZZ", "0G", "1", std::string(400, 'F'), std::string(20002, '7'),
        "A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5"};
    return values;
}

inline const std::vector<std::string>& TextValues()
{
    static const std::vector<std::string> values = {"", "alice", "with space", std::string(300, 'x'), "CC_NUMBER",
                                                    "tab\there"};
    return values;
}

// The rows a writer fills for each id: element, attribute and kind
// ('t' text, 'b' binary, 'i' integer).
struct stRow
{
    const char* element;
    const char* attribute;
    char kind;
};

inline std::vector<std::pair<unsigned int, std::vector<stRow>>> Layouts()
{
    const std::vector<stRow> protectRequest = {
        {"member", "username", 't'},          {"dataelement", "name", 't'},
        {"oldexternaliv", "data", 'b'},       {"newexternaliv", "data", 'b'},
        {"oldexternaltweak", "data", 'b'},    {"newexternaltweak", "data", 'b'},
        {"plaintextencoding", "data", 'b'},   {"targetuserfirstcall", "firstcall", 'i'},
        {"function", "functiontype", 'i'},    {"datatype", "datatype", 'i'},
        {"encryptdata", "data", 'b'},         {"isnull", "nullindicator", 'i'},
        {"securitycoordinate", "sc_id", 'i'}, {"databaseorapplicationvendor", "vendor", 'i'}};
    std::vector<stRow> reprotect = protectRequest;
    reprotect.insert(reprotect.begin() + 1, {"olddataelement", "name", 't'});
    std::vector<stRow> hash = protectRequest;
    hash[10] = {"hashdata", "data", 'b'};
    std::vector<stRow> access = protectRequest;
    access[10] = {"accesstype", "accesstype", 't'};
    std::vector<stRow> policy(protectRequest.begin(), protectRequest.begin() + 10);
    policy.push_back({"policy", "name", 't'});
    const std::vector<stRow> protectResponse = {
        {"returnvalue", "logtype", 'i'}, {"returnvalue", "retcode", 'i'},   {"returnvalue", "errormessage", 't'},
        {"encryptdata", "data", 'b'},    {"isnull", "nullindicator", 'i'}, {"noaccessdataelement", "noaccessoperation", 'i'}};
    std::vector<stRow> accessResponse = protectResponse;
    accessResponse[3] = {"accesstype", "accesstype", 't'};
    const std::vector<stRow> textRows = {{"dataelement", "name", 't'},
                                         {"newexternaliv", "data", 't'},
                                         {"newexternaltweak", "data", 't'},
                                         {"plaintextencoding", "data", 't'},
                                         {"encryptdata", "data", 't'}};
    const std::vector<stRow> rowResponse = {{"returnvalue", "retcode", 'i'},
                                            {"returnvalue", "rowid", 'i'},
                                            {"returnvalue", "errormessage", 't'},
                                            {"encryptdata", "data", 't'}};
    const std::vector<stRow> keyIdResponse = {{"returnvalue", "retcode", 'i'}, {"dataelement", "id", 'i'}};
    return {
        {9027, protectRequest},
        {9029, protectRequest},
        {9000, protectRequest},
        {9004, reprotect},
        {9006, hash},
        {9016, access},
        {9014, policy},
        {9008, textRows},
        {9052, {{"dataelement", "name", 't'}}},
        {9054, {{"dataelement", "name", 't'}, {"encryptdata", "data", 'b'}}},
        {1000, {{"login", "name", 't'}, {"login", "password", 't'}, {"login", "ipaddress", 't'}}},
        {0, {{"error", "retcode", 'i'}, {"error", "description", 't'}}},
        {9028, protectResponse},
        {9001, protectResponse},
        {9017, accessResponse},
        {9009, rowResponse},
        {9011, rowResponse},
        {9053, keyIdResponse},
        {1001, {{"returnvalue", "retcode", 'i'}}},
        {4242, protectResponse},
    };
}

inline const std::string& Pick(const std::vector<std::string>& values, std::size_t i)
{
    return values[i % values.size()];
}

inline std::vector<stEncodeCase> EncodeCases()
{
    std::vector<stEncodeCase> cases;
    for (const auto& layout : Layouts())
    {
        for (std::size_t variant = 0; variant < 6; ++variant)
        {
            stEncodeCase c{std::to_string(layout.first) + " variant " + std::to_string(variant), layout.first,
                           variant % 3 == 2 ? 0 : 1, {}};
            for (std::size_t r = 0; r < layout.second.size(); ++r)
            {
                const stRow& row = layout.second[r];
                const std::size_t pick = variant * 7 + r * 3;
                const std::string& value = row.kind == 'i'   ? Pick(IntegerValues(), pick)
                                           : row.kind == 'b' ? Pick(BinaryValues(), pick)
                                                             : Pick(TextValues(), pick);
                // Odd variants write consecutive rows of one element as one list.
                if (variant % 2 == 1 && !c.lists.empty() && c.lists.back().element == row.element)
                {
                    c.lists.back().attributes.push_back({row.attribute, value});
                }
                else
                {
                    c.lists.push_back({row.element, {{row.attribute, value}}});
                }
            }
            // Later variants write the lists back to front.
            if (variant >= 4)
            {
                std::vector<stList> reversed(c.lists.rbegin(), c.lists.rend());
                c.lists = reversed;
            }
            cases.push_back(c);
        }
    }
    cases.push_back({"missing row", 9028, 1,
                     {{"returnvalue", {{"logtype", "0"}}}, {"returnvalue", {{"retcode", "1"}}}, {"isnull", {{"nullindicator", "0"}}}}});
    cases.push_back({"first list with the attribute wins", 9053, 1,
                     {{"returnvalue", {{"other", "5"}}},
                      {"returnvalue", {{"retcode", "7"}, {"retcode", "8"}}},
                      {"returnvalue", {{"retcode", "9"}}},
                      {"dataelement", {{"id", "3"}}},
                      {"dataelement", {{"id", "4"}}}}});
    cases.push_back({"empty lists and unknown names", 1001, 1,
                     {{"returnvalue", {}},
                      {std::string(60, 'e'), {{std::string(70, 'a'), "1"}}},
                      {"returnvalue", {{"unknownattribute", "2"}, {"retcode", "-3"}}}}});
    stEncodeCase many{"twenty-one lists", 1001, 1, {}};
    for (int i = 0; i < 21; ++i)
    {
        many.lists.push_back({"returnvalue", {{"retcode", std::to_string(i)}}});
    }
    cases.push_back(many);
    stEncodeCase twenty{"twenty lists", 1001, 1, {}};
    twenty.lists.assign(many.lists.begin() + 1, many.lists.end());
    cases.push_back(twenty);
    return cases;
}

inline std::vector<stDecodeCase> DecodeCases()
{
    std::vector<stDecodeCase> cases;
    for (const auto& layout : Layouts())
    {
        for (std::size_t variant = 0; variant < 4; ++variant)
        {
            IntegrationBody body;
            for (std::size_t r = 0; r < layout.second.size(); ++r)
            {
                const stRow& row = layout.second[r];
                const std::size_t pick = variant * 5 + r;
                switch (row.kind)
                {
                case 'i':
                    body.Int(static_cast<std::uint32_t>(pick * 0x01010101u) ^ (variant == 3 ? 0xFFFFFFFFu : 0u));
                    break;
                case 'b':
                    body.Bytes(std::vector<unsigned char>(pick % 4 == 0 ? 0 : pick * 3, static_cast<unsigned char>(pick)));
                    break;
                default:
                {
                    std::string text = Pick(TextValues(), pick);
                    if (variant == 2)
                    {
                        text += std::string(1, '\0') + "after zero";
                    }
                    body.Text(text);
                }
                }
            }
            const std::vector<unsigned char> whole = body.Get();
            cases.push_back({std::to_string(layout.first) + " whole " + std::to_string(variant), layout.first, whole});
            // Cut after every few bytes: inside length words, inside values,
            // at field boundaries and in the last four bytes.
            for (std::size_t cut = variant; variant % 3 == 0 && cut < whole.size(); cut += 37 + variant * 4)
            {
                cases.push_back({std::to_string(layout.first) + " " + std::to_string(variant) + " cut " +
                                     std::to_string(cut),
                                 layout.first,
                                 std::vector<unsigned char>(whole.begin(), whole.begin() + static_cast<long>(cut))});
            }
        }
    }
    cases.push_back({"binary of three bytes", 9054, IntegrationBody().Text("x").Word(3).Raw({1, 2, 3}).Get()});
    cases.push_back({"integer of length 5", 9027, IntegrationBody().Text("a").Text("b").Bytes({}).Bytes({}).Bytes({}).Bytes({}).Bytes({}).Word(5).Raw({1, 2, 3, 4, 5}).Get()});
    cases.push_back({"length past the end", 1000, IntegrationBody().Text("u").Word(100).Raw({1, 2}).Get()});
    cases.push_back({"length FF FF FF FF", 0, IntegrationBody().Word(0xFFFFFFFF).Raw({1, 2, 3, 4, 5}).Get()});
    cases.push_back({"trailing bytes", 1000, IntegrationBody().Text("u").Text("p").Text("i").Raw({9, 9, 9, 9, 9}).Get()});
    return cases;
}

inline std::string Hex(const unsigned char* data, unsigned int n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < n; ++i)
    {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// Writes the case through Encode of lists: "<result>:<hex of the body>".
inline std::string EncodeThroughLists(const stEncodeCase& c)
{
    CIntegrationTranslator translator;
    translator.EncodeStatus(c.status);
    int stored = 1;
    for (const stList& list : c.lists)
    {
        CMessageAttributeList made{PString(list.element.c_str())};
        for (const auto& attribute : list.attributes)
        {
            made.Add(CMessageAttribute(PString(attribute.first.c_str()), PString(attribute.second.c_str())));
        }
        const int rc = translator.Encode(made);
        if (rc != 1 && stored == 1)
        {
            stored = rc;
        }
    }
    CByteBuffer out;
    const int rc = translator.GetResult(out, CRequest(c.id));
    return std::to_string(stored) + "/" + std::to_string(rc) + ":" + Hex(out.GetData(), out.GetCount());
}

// The element names any layout knows, and one it does not.
inline const std::vector<std::string>& ProbeNames()
{
    static const std::vector<std::string> names = {
        "member", "dataelement", "olddataelement", "oldexternaliv", "newexternaliv", "oldexternaltweak",
        "newexternaltweak", "plaintextencoding", "targetuserfirstcall", "function", "datatype", "encryptdata",
        "hashdata", "accesstype", "policy", "isnull", "securitycoordinate", "databaseorapplicationvendor", "login",
        "error", "returnvalue", "noaccessdataelement", "unknown", ""};
    return names;
}

// Reads the case and every probe element back through Decode of a list:
// "<load result>|<element>=<result>[attribute=value,...]|...".
inline std::string DecodeThroughLists(const stDecodeCase& c)
{
    CIntegrationTranslator translator;
    CRequest frame(c.id);
    frame.SetContent(CByteBuffer(c.body.data(), static_cast<unsigned int>(c.body.size())));
    std::string out = std::to_string(translator.LoadData(frame));
    for (const std::string& name : ProbeNames())
    {
        CMessageAttributeList list{PString(name.c_str())};
        out += "|" + name + "=" + std::to_string(translator.Decode(list)) + "[";
        for (unsigned int i = 0; i < list.GetCount(); ++i)
        {
            const CMessageAttribute attribute = list[i];
            out += std::string(attribute.GetName().c_str()) + "=" + attribute.GetValue().c_str() + ",";
        }
        out += "]";
    }
    return out;
}
} // namespace integrationcases

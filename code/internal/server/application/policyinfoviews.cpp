// Views over the policy-info and codebook shares and over what the central
// server client holds.

#include <json/reader.h>
#include <json/writer.h>

#include <map>

#include "adminscriptfunctions.h"
#include "cadminsharecopy.h"
#include "ccipherhandler.h"
#include "creturncode.h"
#include "ctime.h"
#include "ctokenproperties.h"
#include "cwebdeploymenthandler.h"
#include "cwebkeyhandler.h"
#include "cwebmanager.h"
#include "cwebpolicyhandler.h"
#include "czavadminsource.h"
#include "ptime.h"

namespace
{
// Builds the text that admin scripts get back when they ask about the policy-info share, the
// codebook share or the state of the web manager. Each fnScript entry point hands one Body
// function to CServerScript::Dispatch. The body gathers its data through the engine's admin
// source, and a Format function or the body itself turns it into text. Share views work on a copy
// of the share, so the formatters read a CShareImage at fixed byte offsets and never touch the
// share itself. JSON views parse the held text before anything is returned.
constexpr unsigned int kInfoHeaderSize = 160;
// Largest token-element count the codebook share can hold.
constexpr unsigned long long kMaxTokenElements =
    (ADMIN_CODEBOOK_SHM_SIZE - ADMIN_CODEBOOK_HEADER_SIZE) / ADMIN_TOKEN_RECORD_SIZE;

PString Num(unsigned long long value)
{
    return PString(value);
}

// The caller's end string closes the line, so the last size line can pass two newlines and leave a
// blank line before the next block.
PString SizeLine(const char* label, unsigned long long number, unsigned int width, const char* end = "\n")
{
    return PString(label) + MakeRightAdjustedStringOfWidth(Num(number), width) + PString(" ---") + PString(end);
}

// Parses a held JSON text; false when it is not a JSON object. No
// exception leaves here.
bool ParseObject(const PString& text, Json::Value& root)
{
    try
    {
        Json::Reader reader;
        // A valid array or bare number parses but is still refused, because callers go on to index
        // root by member name, and JsonCpp throws when that is done on such a value.
        return reader.parse(text.c_str(), text.c_str() + text.size(), root, true) && root.isObject();
    }
    catch (...)
    {
        return false;
    }
}

CApplicationIpc* Ipc(CServerScript& engine)
{
    CZavAdminSource* source = AdminSource(engine);
    return source != nullptr ? source->GetAdminIpc() : nullptr;
}

// Null comes back both when the engine has no admin source and when the source has no web manager,
// so callers need a single null check before they use it.
CWebManager* Web(CServerScript& engine)
{
    CZavAdminSource* source = AdminSource(engine);
    return source != nullptr ? source->GetAdminWebManager() : nullptr;
}

eSCRIPT_OUTCOME BodyPolicyInfoHeader(lua_State*, CServerScript& engine)
{
    CByteBuffer copy;
    // Starts as SCRIPT_NO_RESULT so that a false return from ForView that sets no outcome still
    // hands a defined value back to the script.
    eSCRIPT_OUTCOME outcome = SCRIPT_NO_RESULT;
    if (!CAdminShareCopy::ForView(engine, CApplicationIpc::ePolicyInfo, ADMIN_POLICY_INFO_SHM_SIZE, nullptr, nullptr,
                                  copy, outcome))
    {
        return outcome;
    }
    return engine.Result(FormatPolicyInfoHeader(CShareImage(copy.GetData(), copy.GetCount())));
}

// Takes the codebook share twice: first the header alone, to learn how many records there are,
// then the header again with that many records. The count and rows that are printed both come from
// the second take, so they belong together even if the share was rewritten in between.
eSCRIPT_OUTCOME BodyTokenElements(lua_State*, CServerScript& engine)
{
    CByteBuffer head;
    int rc = CAdminShareCopy::Take(Ipc(engine), CApplicationIpc::eCodebook, ADMIN_CODEBOOK_HEADER_SIZE, head);
    // A codebook share that is not found is an ordinary answer for the script, not a failure;
    // other errors go through Fail.
    if (rc == RC_NOT_FOUND)
    {
        return engine.Result("ZAV Tokenization is not configured");
    }
    // A short copy is refused as well, since the element count is read from offset 8 of this
    // header.
    if (rc != RC_SUCCESS || head.GetCount() < ADMIN_CODEBOOK_HEADER_SIZE)
    {
        return engine.Fail("Failed to read policy");
    }
    unsigned long long count = CShareImage(head.GetData(), head.GetCount()).U32(8);
    // The count comes from shared memory and sets the size of the next copy. As kMaxTokenElements
    // is rounded down, header plus count times record size cannot exceed the share size after this
    // cap.
    if (count > kMaxTokenElements)
    {
        count = kMaxTokenElements;
    }
    CByteBuffer copy;
    rc = CAdminShareCopy::Take(Ipc(engine), CApplicationIpc::eCodebook,
                               ADMIN_CODEBOOK_HEADER_SIZE + count * ADMIN_TOKEN_RECORD_SIZE, copy);
    if (rc != RC_SUCCESS)
    {
        return engine.Fail("Failed to read policy");
    }
    return engine.Result(FormatTokenElements(CShareImage(copy.GetData(), copy.GetCount())));
}

// The getter is a pointer to a CWebManager member, which lets the capabilities and the validated
// policy share one path. Parsing serves only as a check: the script receives the held text
// unchanged, or no result when the manager is absent, the getter fails or the text is not a JSON
// object.
eSCRIPT_OUTCOME HeldJson(CServerScript& engine, int (CWebManager::*getter)(PString&))
{
    CWebManager* web = Web(engine);
    PString text;
    if (web == nullptr || (web->*getter)(text) != RC_SUCCESS)
    {
        return SCRIPT_NO_RESULT;
    }
    Json::Value root;
    if (!ParseObject(text, root))
    {
        return SCRIPT_NO_RESULT;
    }
    return engine.Result(text);
}

eSCRIPT_OUTCOME BodyJsonCapabilities(lua_State*, CServerScript& engine)
{
    return HeldJson(engine, &CWebManager::GetCapabilities);
}

eSCRIPT_OUTCOME BodyValidatedJsonPolicy(lua_State*, CServerScript& engine)
{
    return HeldJson(engine, &CWebManager::GetValidatedPolicy);
}

// Unlike the views that go through HeldJson, this one uses the parsed tree and returns newly built
// JSON. A policy without a users array still gives a result, an empty string.
eSCRIPT_OUTCOME BodyJsonPolicyRoles(lua_State*, CServerScript& engine)
{
    CWebManager* web = Web(engine);
    PString text;
    if (web == nullptr || web->GetPolicy(text) != RC_SUCCESS)
    {
        return SCRIPT_NO_RESULT;
    }
    Json::Value root;
    if (!ParseObject(text, root))
    {
        return SCRIPT_NO_RESULT;
    }
    return engine.Result(FormatJsonPolicyRoles(root));
}

// Zero stands for an event that has not happened, and gives an empty field instead of the date of
// the epoch.
PString TimeText(long long seconds)
{
    return seconds == 0 ? PString() : CTime(seconds).ToString();
}

eSCRIPT_OUTCOME BodyDownloadInfo(lua_State*, CServerScript& engine)
{
    CWebManager* web = Web(engine);
    CBaseHandler* deployment = nullptr;
    CBaseHandler* policy = nullptr;
    CBaseHandler* key = nullptr;
    // The order matters: the null test on web comes first and the || chain stops at the first
    // failure, so no getter runs on a null manager. All three handlers are needed, because each
    // supplies one of the times below.
    if (web == nullptr || web->GetDeploymentHandler(&deployment) != RC_SUCCESS ||
        web->GetPolicyHandler(&policy) != RC_SUCCESS || web->GetKeyHandler(&key) != RC_SUCCESS)
    {
        return engine.Fail("Application have not successfully started yet");
    }
    CWebDeploymentHandler* deploy = static_cast<CWebDeploymentHandler*>(deployment);
    // The times start at zero, so a getter that leaves its argument untouched shows up as a blank
    // time in the report.
    long long registration = 0;
    long long keyTime = 0;
    long long download = 0;
    deploy->GetRegistrationTime(registration);
    static_cast<CWebKeyHandler*>(key)->GetKeyTime(keyTime);
    static_cast<CWebPolicyHandler*>(policy)->GetDownloadTime(download);
    CZavAdminSource* source = AdminSource(engine);
    CCipherHandler* cipher = source != nullptr ? source->GetAdminCipherHandler() : nullptr;
    PString r("--- Download info ---\n");
    r += PString("Download URL                     : ") + web->GetDownloadUri() + PString("\n");
    r += PString("Status URL                       : ") + web->GetStatusUri() + PString("\n");
    r += PString("Key URL                          : ") + web->GetKeyUri() + PString("\n");
    r += PString("\n--- Node info ---\n");
    r += PString("Last successful registration     : ") + TimeText(registration) + PString("\n");
    r += PString("Last successful key download     : ") + TimeText(keyTime) + PString("\n");
    r += PString("Last successful policy download  : ") + TimeText(download) + PString("\n");
    r += PString("DataStore Key UID                : ") + (cipher != nullptr ? cipher->GetKekID() : PString()) +
         PString("\n");
    PString status;
    deploy->GetStatusRequest(status);
    // An empty status would fail to parse. Replaced by an empty object, it yields the column
    // heading with no rows under it.
    if (status.size() == 0)
    {
        status = "{}";
    }
    Json::Value root;
    try
    {
        Json::Reader reader;
        if (!reader.parse(status.c_str(), status.c_str() + status.size(), root, true))
        {
            return engine.Fail(PString("Failed to parse status json: ") +
                               PString(reader.getFormattedErrorMessages().c_str()));
        }
        r += PString("\n--- Last reported status ---\nObject;Id;Status;Checksum;Message\n");
        // The two arrays run in parallel: entry m of members names the JSON list, and entry m of
        // words is the object word passed along for its rows, so "policies" goes with "policy".
        // Both must change together, along with the bound of 3.
        const char* const members[] = {"policies", "applications", "roles"};
        const char* const words[] = {"policy", "application", "role"};
        // The isObject test guards the lookup by name below, which throws on an array or a scalar.
        // A missing list reads as null and is skipped by the isArray test.
        for (int m = 0; m < 3 && root.isObject(); ++m)
        {
            const Json::Value& list = root[members[m]];
            if (!list.isArray())
            {
                continue;
            }
            for (Json::ArrayIndex i = 0; i < list.size(); ++i)
            {
                Json::GetStatusString(list[i], PString(words[m]), r);
            }
        }
    }
    catch (...)
    {
        // An exception while rows are being added discards the whole report, including the
        // download and node parts already in r.
        return engine.Fail("Failed to parse status json: ");
    }
    return engine.Result(r);
}
} // namespace

PString FormatPolicyInfoHeader(const CShareImage& p)
{
    unsigned long long used = kInfoHeaderSize;
    // Each offset starts a group of three 32-bit fields: record size, record count and array
    // offset. The loop multiplies the first two. For example, a size of 100 at 96 and a count of 2
    // at 100 add 200 bytes, giving 360 with the 160-byte header if the other groups are empty.
    const unsigned int arrays[] = {96, 108, 120, 132};
    for (unsigned int at : arrays)
    {
        used += static_cast<unsigned long long>(p.U32(at)) * p.U32(at + 4);
    }
    // Signed, so that header values adding up to more than the share give a negative figure
    // instead of wrapping to a huge one. SizeLine takes an unsigned number, which is why the line
    // for this value is put together by hand.
    const long long available = static_cast<long long>(ADMIN_POLICY_INFO_SHM_SIZE) - static_cast<long long>(used);
    PString r;
    r += SizeLine("--- Shared memory size (bytes) : ", ADMIN_POLICY_INFO_SHM_SIZE, 7);
    r += SizeLine("---   Used (bytes)             : ", used, 7);
    r += PString("---   Available (bytes)        : ") +
         MakeRightAdjustedStringOfWidth(PString(available), 7) + PString(" ---\n");
    r += SizeLine("--- Size of policy record        : ", p.U32(96), 4);
    r += SizeLine("--- Size of data element record  : ", p.U32(108), 4);
    r += SizeLine("--- Size of authentication record: ", p.U32(120), 4, "\n\n");
    r += PString("--- POLICY INFO HEADER: (size: ") + Num(kInfoHeaderSize) + PString(" bytes)---");
    struct Field
    {
        const char* label;
        unsigned int offset;
    };
    // Printed in table order, one per line. The record sizes at 96, 108 and 120 are left out here
    // because they already appear in the lines above.
    static const Field fields[] = {
        {"Header Version:         ", 0},   {"Header Counter:         ", 4},   {"Policy key size:        ", 28},
        {"Num Policies:           ", 100}, {"PolicyOffset:           ", 104}, {"Num DataElements:       ", 112},
        {"DataElement Offset:     ", 116}, {"Num Authentications:    ", 124}, {"Authentication Offset:  ", 128},
        {"Num DE Settings:        ", 136}, {"DE Settings Offset:     ", 140},
    };
    for (const Field& f : fields)
    {
        r += PString("\n") + PString(f.label) + Num(p.U32(f.offset));
    }
    return r;
}

PString FormatTokenElements(const CShareImage& p)
{
    const unsigned int stamp = p.U32(12);
    char date[64] = {};
    // A zero timestamp leaves the zero-filled buffer empty, and the line then reads "0 ()".
    if (stamp != 0)
    {
        P_dateTimeToString(stamp, date, sizeof(date));
    }
    const unsigned int count = p.U32(8);
    PString r = PString("--- CODEBOOK HEADER: (size: ") + Num(ADMIN_CODEBOOK_HEADER_SIZE) + PString(" bytes)---");
    r += PString("\nHeader ID:          ") + Num(p.U32(0));
    r += PString("\nHeader Version:     ") + Num(p.U32(4));
    r += PString("\nTimestamp:          ") + Num(stamp) + PString(" (") + PString(date) + PString(")");
    r += PString("\nNum Token Elements: ") + Num(count) + PString("\n\n");
    r += PString("--- TOKEN ELEMENT: (size: ") + Num(ADMIN_TOKEN_RECORD_SIZE) + PString(" bytes)---\n");
    if (count == 0)
    {
        return r + PString("<No token elements found>\n");
    }
    r += PString("Pos;Name;NumCb;Left;Right;Size;Tokenizer;TokenType;Base;MinLen;MaxLen;LengthPreserve;"
                 "AllowSeparators;IV;Rounds;AllowShortToken\n");
    const PString s(";");
    for (unsigned int i = 0; i < count; ++i)
    {
        // Widened before multiplying, so a large index from the share's count cannot wrap in 32
        // bits and point back into earlier records.
        const unsigned long long at =
            ADMIN_CODEBOOK_HEADER_SIZE + static_cast<unsigned long long>(i) * ADMIN_TOKEN_RECORD_SIZE;
        // The count in the header is not trusted to match the bytes copied. With a count of 10 and
        // room for 8 records, rows 1 to 8 are printed and the heading still says 10.
        if (!p.Holds(at, ADMIN_TOKEN_RECORD_SIZE))
        {
            break;
        }
        CTokenProperties properties;
        properties.SetTokenizer(static_cast<eP_TOKENIZER_TYPE>(p.U32(at + 76)));
        properties.SetTokenType(static_cast<eP_TOKEN_TYPE>(p.U32(at + 600)));
        PString tokenizer = properties.GetTokenizerLabel();
        // This label is shortened for output, so the script sees the same text for it as for a
        // tokenizer labelled slt_2_6.
        if (tokenizer == PString("slt_2_6_3r"))
        {
            tokenizer = "slt_2_6";
        }
        // The values must keep the order of the 16 column names in the heading above. The three
        // flag bytes at 616 to 618 bring their own semicolon, which is why no separator follows
        // them.
        r += Num(i + 1) + s + p.Text(at, 56) + s + Num(p.U32(at + 56)) + s + Num(p.U32(at + 60)) + s +
             Num(p.U32(at + 64)) + s + Num(p.U32(at + 72)) + s + tokenizer + s + properties.GetTokenTypeLabel() + s +
             Num(p.U32(at + 604)) + s + Num(p.U32(at + 608)) + s + Num(p.U32(at + 612)) + s +
             PString(p.U8(at + 616) != 0 ? "Y;" : "N;") + PString(p.U8(at + 617) != 0 ? "Y;" : "N;") +
             PString(p.U8(at + 618) != 0 ? "Y;" : "N;") + Num(p.U32(at + 620)) + s + Num(p.U32(at + 648)) +
             PString("\n");
    }
    return r;
}

// FastWriter ends its text with a newline, which stays in out. JsonCpp keeps members sorted by
// name, so the output order is hashid, roleid, rolename, username, whatever the order of
// assignment here.
int FormatJsonUserPolicyResponse(const PString& user, const PString& role, int hashId, unsigned int roleId,
                                 PString& out)
{
    Json::Value object(Json::objectValue);
    object["roleid"] = Json::Value(roleId);
    object["hashid"] = Json::Value(hashId);
    object["username"] = Json::Value(user.c_str());
    object["rolename"] = Json::Value(role.c_str());
    Json::FastWriter writer;
    out = PString(writer.write(object).c_str());
    return RC_SUCCESS;
}

// Works in two passes: it first collects role names by id across all policies, then writes one
// object for each user whose roleid is among them. No users array gives an empty string, while a
// users array with no match gives "[]".
PString FormatJsonPolicyRoles(const Json::Value& root)
{
    // JsonCpp throws on a member of the wrong type; nothing may leave here.
    try
    {
        std::map<unsigned int, PString> roles;
        const Json::Value& policies = root["policies"];
        for (Json::ArrayIndex i = 0; policies.isArray() && i < policies.size(); ++i)
        {
            // A policy that is not an object is replaced by JsonCpp's shared null value, which
            // fails isArray below, so the inner loop does not run for it.
            const Json::Value& list = policies[i].isObject() ? policies[i]["roles"] : Json::Value::nullSingleton();
            for (Json::ArrayIndex j = 0; list.isArray() && j < list.size(); ++j)
            {
                const Json::Value& role = list[j];
                // Strings and negative numbers fail this test, where asUInt would throw. JsonCpp
                // counts null as convertible, so an absent id reads as 0.
                if (!role.isObject() || !role["id"].isConvertibleTo(Json::uintValue))
                {
                    continue;
                }
                const unsigned int id = role["id"].asUInt();
                // The first name found for an id is kept. If two policies both list role 3, the
                // name in the earlier one is used for every user with that role.
                if (roles.find(id) == roles.end())
                {
                    roles[id] = role["name"].isString() ? PString(role["name"].asCString()) : PString();
                }
            }
        }
        const Json::Value& users = root["users"];
        if (!users.isArray())
        {
            return PString();
        }
        PString r;
        bool first = true;
        for (Json::ArrayIndex i = 0; i < users.size(); ++i)
        {
            const Json::Value& user = users[i];
            if (!user.isObject() || !user["roleid"].isConvertibleTo(Json::uintValue))
            {
                continue;
            }
            const auto role = roles.find(user["roleid"].asUInt());
            if (role == roles.end())
            {
                continue;
            }
            PString object;
            FormatJsonUserPolicyResponse(user["name"].isString() ? PString(user["name"].asCString()) : PString(),
                                         role->second, 0, role->first, object);
            // The first object written opens the array and later ones are preceded by a comma. The
            // flag follows objects written rather than the index i, so skipped users leave no
            // stray comma.
            r += PString(first ? "[" : ",") + object;
            first = false;
        }
        // Nothing was written, so the opening bracket is still due before the closing one is
        // added.
        if (first)
        {
            r += PString("[");
        }
        return r + PString("]");
    }
    catch (...)
    {
        return PString();
    }
}

int fnScriptGetPolicyInfoHeader(lua_State* state)
{
    return CServerScript::Dispatch(state, BodyPolicyInfoHeader, true);
}
int fnScriptGetTokenElements(lua_State* state)
{
    return CServerScript::Dispatch(state, BodyTokenElements, true);
}
int fnScriptGetJsonCapabilities(lua_State* state)
{
    return CServerScript::Dispatch(state, BodyJsonCapabilities, true);
}
int fnScriptGetValidatedJsonPolicy(lua_State* state)
{
    return CServerScript::Dispatch(state, BodyValidatedJsonPolicy, true);
}
int fnScriptGetJsonPolicyRoles(lua_State* state)
{
    return CServerScript::Dispatch(state, BodyJsonPolicyRoles, true);
}
int fnScriptGetDownloadInfo(lua_State* state)
{
    return CServerScript::Dispatch(state, BodyDownloadInfo, true);
}

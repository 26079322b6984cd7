// Status functions of the administration table (counters, metering, policy
// download, audit import), the table itself and the shared text helpers.

#include "adminscriptfunctions.h"
#include "capplicationipc.h"
#include "ccounter.h"
#include "creturncode.h"
#include "cserverapplication.h"
#include "csharedmem.h"
#include "cwebmanager.h"
#include "czavadminsource.h"

namespace
{
// Prints one line per counter, such as "Protect: 12", reading through a CCounter placed on the
// shared area's header. If the source, the IPC object or the area can't be had, the script gets no
// result instead of an error.
eSCRIPT_OUTCOME BodyCounters(lua_State*, CServerScript& engine)
{
    CZavAdminSource* source = AdminSource(engine);
    CApplicationIpc* ipc = source != nullptr ? source->GetAdminIpc() : nullptr;
    CSharedMem* share = nullptr;
    // The order matters: each test makes the next call valid, and the last keeps a share smaller
    // than the header from being read as one.
    if (ipc == nullptr || ipc->GetSharedMemoryObject(CApplicationIpc::eCounter, share) != RC_SUCCESS ||
        share == nullptr || share->GetMemArea() == nullptr || share->GetSize() < sizeof(stP_COUNTER_HEADER))
    {
        return SCRIPT_NO_RESULT;
    }
    stP_COUNTER_HEADER* header = static_cast<stP_COUNTER_HEADER*>(share->GetMemArea());
    const char* const labels[] = {"Protect: ", "Unprotect: ", "Reprotect: "};
    // Paired with the labels by index, so reordering one array alone prints counts under the wrong
    // label.
    const eP_COUNTER_TYPE types[] = {static_cast<eP_COUNTER_TYPE>(0), static_cast<eP_COUNTER_TYPE>(1),
                                     static_cast<eP_COUNTER_TYPE>(2)};
    PString r;
    for (int i = 0; i < 3; ++i)
    {
        CCounter counter(header, types[i]);
        long long value = 0;
        counter.Read(&value);
        r += PString(labels[i]) + PString(value) + PString("\n");
    }
    return engine.Result(r);
}

// Success and failure both return no result, so the calling script can't tell them apart; only a
// successful fetch leaves an audit entry.
eSCRIPT_OUTCOME BodyMetering(lua_State*, CServerScript& engine)
{
    CZavAdminSource* source = AdminSource(engine);
    if (source != nullptr && source->FetchMeteringCounters() == RC_SUCCESS)
    {
        engine.GetApplication()->AuditAdministratorAction("metering counters moved into the totals");
    }
    return SCRIPT_NO_RESULT;
}

eSCRIPT_OUTCOME BodyDownloadPolicy(lua_State*, CServerScript& engine)
{
    CZavAdminSource* source = AdminSource(engine);
    CWebManager* web = source != nullptr ? source->GetAdminWebManager() : nullptr;
    if (web == nullptr)
    {
        return SCRIPT_NO_RESULT;
    }
    if (web->DownloadPolicy() == RC_SUCCESS)
    {
        return engine.Result("Download started");
    }
    return engine.Fail(web->GetErrorText());
}

// A plain file name: no folder part, no "..", no control characters.
bool PlainFileName(const PString& name)
{
    // The prefix test refuses every name that begins with two dots, so "..log" fails as well as
    // "..", while ".log" passes.
    if (name.size() == 0 || (name.size() >= 2 && name[0] == '.' && name[1] == '.') || name == PString("."))
    {
        return false;
    }
    for (unsigned int i = 0; i < name.size(); ++i)
    {
        // Where char is signed, bytes from 0x80 up would be negative and fail the control
        // character test; as unsigned they pass, so UTF-8 names are accepted.
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F)
        {
            return false;
        }
    }
    return true;
}

eSCRIPT_OUTCOME BodySendLog(lua_State* state, CServerScript& engine)
{
    const char* name = CServerScript::GetNumArgs(state) == 1 ? CServerScript::GetArgAsString(state, 1) : nullptr;
    if (name == nullptr)
    {
        return engine.Fail("Please specify a file name");
    }
    const PString file(name);
    CZavAdminSource* source = AdminSource(engine);
    if (source == nullptr)
    {
        return engine.Fail("Internal error - Failed to get log handler");
    }
    PString folder = source->GetLogImportFolder();
    if (folder.size() == 0)
    {
        return engine.Fail("No log import folder is configured");
    }
    // Must come before the folder and the name are joined, because the joined path goes to the
    // import without another check here.
    if (!PlainFileName(file))
    {
        return engine.Fail("Please specify a plain file name inside the log import folder");
    }
    // The index is valid because an empty folder has already been refused above.
    if (folder[static_cast<int>(folder.size() - 1)] != '/')
    {
        folder += PString("/");
    }
    PString message;
    const int rc = source->AddLogsFromFile(folder + file, message);
    // Written before the result is examined, so a failed import leaves an entry too, marked "
    // (failed)".
    engine.GetApplication()->AuditAdministratorAction(PString("audit file imported: ") + file +
                                                      (rc == RC_SUCCESS ? PString() : PString(" (failed)")));
    if (rc != RC_SUCCESS)
    {
        return engine.Fail(message);
    }
    return SCRIPT_NO_RESULT;
}
} // namespace

// Gives null when the engine's application is of another type, so each caller must test the result
// before using it.
CZavAdminSource* AdminSource(CServerScript& engine)
{
    return dynamic_cast<CZavAdminSource*>(engine.GetApplication());
}

// Text that already fills the width comes back uncut, which also keeps the unsigned subtraction
// below from wrapping. With width 5, "42" gets three leading spaces.
PString MakeRightAdjustedStringOfWidth(const PString& text, unsigned int width)
{
    if (text.size() >= width)
    {
        return text;
    }
    PString r;
    r.Append(width - text.size(), ' ');
    return r + text;
}

// Appends one line to out in the order prefix, id, code, checksum, message. Prefix "x", id 7, code
// "ok", no checksum and message "m" give "x;7;ok;;m"; a missing member leaves its field empty, so
// the columns stay in place.
int Json::GetStatusString(const Json::Value& status, PString prefix, PString& out)
{
    PString line = prefix + PString(";");
    try
    {
        const bool object = status.isObject();
        // The null test is needed because JsonCpp counts null as convertible to an integer, and a
        // missing id would otherwise print as 0.
        if (object && status["id"].isConvertibleTo(Json::intValue) && !status["id"].isNull())
        {
            line += PString(status["id"].asInt());
        }
        line += PString(";");
        const char* const members[] = {"code", "checksum", "message"};
        for (int i = 0; i < 3; ++i)
        {
            if (object && status[members[i]].isString())
            {
                line += PString(status[members[i]].asCString());
            }
            line += PString(i < 2 ? ";" : "");
        }
    }
    catch (...)
    {
        // A member of an odd type is shown empty.
    }
    // Runs after an exception too, so the row is still added with whatever was gathered before the
    // throw.
    out += line + PString("\n");
    return RC_SUCCESS;
}

// Appends to the list without clearing it. The last value of an entry decides whether the function
// is registered: with 0, as for downloadpolicy and getcustomformats, the entry is listed but
// scripts can't call it.
int ZavScriptFunctionTable(std::deque<stScriptCallback>& list)
{
    list.push_back({"getpolicyheader", "Returns information about the policy in shared memory.",
                    fnScriptGetPolicyHeader, 1});
    list.push_back({"getdataelements", "Returns a list of data elements in shared memory.", fnScriptGetDataElements, 1});
    list.push_back({"getfpeproperties", "Returns a list of FPE data elements Properties in shared memory.",
                    fnScriptGetFpeDataProperties, 1});
    list.push_back({"getpolicyusers", "Returns a list of users in shared memory.", fnScriptGetPolicyUsers, 1});
    list.push_back({"getuserdeaccess", "Returns access list of a user in shared memory.", fnScriptGetUserDeAccess, 1});
    list.push_back({"gettrustedapplications", "Returns a list of trusted applications in shared memory.",
                    fnScriptGetTrustedApplications, 1});
    list.push_back({"getpolicydataelements", "Returns a list of data elements for a specific policy type.",
                    fnScriptGetPolicyDataElements, 1});
    list.push_back({"getpolicyinfoheader", "Returns information about the policy INFO in shared memory.",
                    fnScriptGetPolicyInfoHeader, 1});
    list.push_back({"gettokenelements", "Returns a list of token elements in shared memory.",
                    fnScriptGetTokenElements, 1});
    list.push_back({"sendlog", "Send XML log file to Vorn", fnScriptSendLog, 1});
    list.push_back({"downloadpolicy", "Download policy from Vorn web server", fnScriptDownloadPolicy, 0});
    list.push_back({"getjsonpolicyroles", "Returns a list of users and roles in json format.",
                    fnScriptGetJsonPolicyRoles, 1});
    list.push_back({"getdownloadinfo", "Returns information about registration, download and status.",
                    fnScriptGetDownloadInfo, 1});
    // Stays unregistered: the validated policy carries key values and passwords.
    list.push_back({"getvalidatedjsonpolicy", "Returns validated policy json.", fnScriptGetValidatedJsonPolicy, 0});
    list.push_back({"getjsoncapabilities", "Returns capabilities json.", fnScriptGetJsonCapabilities, 1});
    list.push_back({"getmetering", "Gets the counter from shared memory and writes the local cache file.",
                    fnScriptGetMetering, 1});
    list.push_back({"getcounters", "Gets the counters from shared memory.", fnScriptGetCounters, 1});
    list.push_back({"getcustomformats", "Returns Custom Formats.", fnScriptGetCustomFormats, 0});
    return RC_SUCCESS;
}

// Passing true makes Dispatch check the login before the body runs, which is why the bodies in
// this file hold no such check.
int fnScriptGetCounters(lua_State* state)
{
    return CServerScript::Dispatch(state, BodyCounters, true);
}
int fnScriptGetMetering(lua_State* state)
{
    return CServerScript::Dispatch(state, BodyMetering, true);
}
int fnScriptDownloadPolicy(lua_State* state)
{
    return CServerScript::Dispatch(state, BodyDownloadPolicy, true);
}
int fnScriptSendLog(lua_State* state)
{
    return CServerScript::Dispatch(state, BodySendLog, true);
}

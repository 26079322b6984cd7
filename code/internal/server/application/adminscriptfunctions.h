#pragma once

#include <deque>

#include <json/value.h>

#include "cserverscript.h"
#include "cshareimage.h"
#include "ppolicyshm.h"
#include "pstring.h"

class CServerApplication;
class CZavAdminSource;

// The daemon's administration script functions and the text builders they
// share. A function needs a login unless noted; each copies what it shows
// first and formats the private copy. The formatters take the copy so that
// they can be checked on images of any size and content.

constexpr unsigned int ADMIN_POLICY_SHM_SIZE = 20000000;
constexpr unsigned int ADMIN_POLICY_INFO_SHM_SIZE = 2000000;
constexpr unsigned long long ADMIN_CODEBOOK_SHM_SIZE = 402653184ULL;
constexpr unsigned int ADMIN_CODEBOOK_HEADER_SIZE = 16;
constexpr unsigned int ADMIN_TOKEN_RECORD_SIZE = 652;

// The application's table of script functions, in "help" order.
int ZavScriptFunctionTable(std::deque<stScriptCallback>& list);

// The application object as the functions need it; null when it is not one.
CZavAdminSource* AdminSource(CServerScript& engine);

// A view's copy of the policy share (CAdminShareCopy::ForView).
bool CopyPolicy(CServerScript& engine, const char* missing, const char* failed, CByteBuffer& copy,
                eSCRIPT_OUTCOME& outcome);

// Text helpers.
PString MakeRightAdjustedStringOfWidth(const PString& text, unsigned int width);
namespace Json
{
int GetStatusString(const Json::Value& status, PString prefix, PString& out);
}
PString NibbleToBinaryString(unsigned char rights);
// A user record and the first access entry of its role record.
struct stP_USER_DE_ACCESS
{
    const unsigned char* m_pUserRecord;
    const unsigned char* m_pAccessEntries;
};
// The user line (name, signed hash) and count access lines.
PString FormatUserAccess(const stP_USER_DE_ACCESS* access, const PString& name, unsigned int count);
int FormatJsonUserPolicyResponse(const PString& user, const PString& role, int hashId, unsigned int roleId,
                                 PString& out);

// Formatters over a private copy. 1 with the report; otherwise the view's
// error or empty-result text in report and a result other than 1.
int GetDataElementList(const CShareImage& policy, std::deque<stP_DATAELEMENT_KEY>& list);
PString FormatPolicyHeader(const CShareImage& policy);
PString FormatDataElements(const std::deque<stP_DATAELEMENT_KEY>& list);
PString FormatPolicyDataElements(const CShareImage& policyInfo, unsigned int policyType,
                                 const std::deque<stP_DATAELEMENT_KEY>& list);
PString FormatFpeProperties(const CShareImage& policy);
PString FormatTrustedApplications(const CShareImage& policy);
// 0 with "<No Custom Format found>" when there is none.
int FormatCustomFormats(const CShareImage& policy, PString& report);
PString FormatPolicyInfoHeader(const CShareImage& policyInfo);
PString FormatTokenElements(const CShareImage& codebook);
PString FormatJsonPolicyRoles(const Json::Value& root);
// start and end count from 1 (both inclusive); 0 and 0 list everyone.
PString FormatPolicyUsers(const CShareImage& policy, unsigned int start, unsigned int end);
// The user's report, or "<No users found>".
PString FormatUserDeAccess(const CShareImage& policy, const PString& user);

// Script functions of the table.
int fnScriptGetPolicyHeader(lua_State* state);
int fnScriptGetDataElements(lua_State* state);
int fnScriptGetFpeDataProperties(lua_State* state);
int fnScriptGetPolicyUsers(lua_State* state);
int fnScriptGetUserDeAccess(lua_State* state);
int fnScriptGetTrustedApplications(lua_State* state);
int fnScriptGetPolicyDataElements(lua_State* state);
int fnScriptGetPolicyInfoHeader(lua_State* state);
int fnScriptGetTokenElements(lua_State* state);
int fnScriptSendLog(lua_State* state);
int fnScriptDownloadPolicy(lua_State* state);
int fnScriptGetJsonPolicyRoles(lua_State* state);
int fnScriptGetDownloadInfo(lua_State* state);
int fnScriptGetValidatedJsonPolicy(lua_State* state);
int fnScriptGetJsonCapabilities(lua_State* state);
int fnScriptGetMetering(lua_State* state);
int fnScriptGetCounters(lua_State* state);
int fnScriptGetCustomFormats(lua_State* state);

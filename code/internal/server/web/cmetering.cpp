/*
 * Reads usage counters from JSON, computes an HMAC over them and writes them out in two JSON
 * layouts. Both parsers fill m_values through ValuesFromJSON, and both writers and Sign walk that
 * list in its order. Sign hands its result back instead of storing it, while ToJSON writes
 * whatever m_sSignature holds, so a new signature must be put there before ToJSON is called.
 */
#include "cmetering.h"

#include <cerrno>
#include <cstdlib>

#include "cbaseapplication.h"
#include "cbaselogger.h"
#include "chmac.h"
#include "creturncode.h"
#include "csysinfo.h"
#include "psystem.h"
#include "webjson.h"

namespace
{
struct stOperationName
{
    int m_i4Operation;
    const char* m_pszName;
};

// Serves both conversion directions. An operation missing here makes writing and parsing fail with
// RC_PARSE_ERROR.
constexpr stOperationName kOperations[] = {
    {P_COUNTER_PROTECT, "protect"}, {P_COUNTER_UNPROTECT, "unprotect"}, {P_COUNTER_REPROTECT, "reprotect"}};

int fail(stP_RETURNINFO* info, const char* text, int code)
{
    // The message is optional, the code isn't: callers may pass null and still get the failure.
    if (info != nullptr)
    {
        P_setInfoMessage(text, info->m_szMessage);
    }
    return code;
}

// The whole text must be one signed decimal number.
bool parseCount(const PString& text, long long& out)
{
    // strtoll would turn an empty text into 0 with end on the terminator, which the check below
    // would accept.
    if (text.size() == 0)
    {
        return false;
    }
    // strtoll sets errno on overflow but doesn't reset it on success, so an older error would make
    // a good number fail. "12x" is refused because end stops at the x, and 9223372036854775808
    // because it is out of range. On failure out keeps its value.
    errno = 0;
    char* end = nullptr;
    const long long value = strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end == nullptr || *end != '\0')
    {
        return false;
    }
    out = value;
    return true;
}
} // namespace

int CMetering::ConvertOperationFromInt4ToString(int operation, PString& name)
{
    for (const stOperationName& entry : kOperations)
    {
        if (entry.m_i4Operation == operation)
        {
            name = PString(entry.m_pszName);
            return RC_SUCCESS;
        }
    }
    return RC_NOT_FOUND;
}

int CMetering::ConvertOperationFromStringToInt4(const PString& name, int& operation)
{
    for (const stOperationName& entry : kOperations)
    {
        if (name == PString(entry.m_pszName))
        {
            operation = entry.m_i4Operation;
            return RC_SUCCESS;
        }
    }
    return RC_NOT_FOUND;
}

int CMetering::GetMeteringValue(CMeteringValue& out, eP_COUNTER_TYPE operation) const
{
    // The first match wins; if an operation occurs twice in the list, the counts are not added up.
    for (const CMeteringValue& value : m_values)
    {
        if (value.GetOperation() == operation)
        {
            out = value;
            return RC_SUCCESS;
        }
    }
    return RC_NOT_FOUND;
}

int CMetering::Sign(const CByteBuffer& key, PString& signature, stP_RETURNINFO* info) const
{
    CHmac hmac(QID_SHA1_HMAC, key);
    if (hmac.HmacInit() != RC_SUCCESS)
    {
        return fail(info, "Failed to initialize Hmac", RC_SIGN_FAILED);
    }
    // The order fed in is part of the signature: timestamp, UID, then operation and count of each
    // value as listed. Changing it, or the order of m_values, gives a different MAC for the same
    // data. An empty timestamp or UID is left out.
    if (m_sTimeStamp.size() > 0 && hmac.HmacUpdate(m_sTimeStamp) != RC_SUCCESS)
    {
        return fail(info, "Failed to update Hmac with timestamp", RC_SIGN_FAILED);
    }
    if (m_sUID.size() > 0 && hmac.HmacUpdate(m_sUID) != RC_SUCCESS)
    {
        return fail(info, "Failed to update Hmac with host", RC_SIGN_FAILED);
    }
    for (const CMeteringValue& value : m_values)
    {
        if (hmac.HmacUpdate(PString(value.GetOperation())) != RC_SUCCESS)
        {
            return fail(info, "Failed to update Hmac with operation", RC_SIGN_FAILED);
        }
        if (hmac.HmacUpdate(PString(value.GetCounterValue())) != RC_SUCCESS)
        {
            return fail(info, "Failed to update Hmac with counter", RC_SIGN_FAILED);
        }
    }
    // An HMAC-SHA1 result has 20 bytes, so 64 are ample.
    CByteBuffer mac(64u);
    if (hmac.HmacFinal(mac) != RC_SUCCESS)
    {
        return fail(info, "Failed to initialize Hmac", RC_SIGN_FAILED);
    }
    return mac.ToHex(signature);
}

int CMetering::ValuesToJSON(const char* countName, void* array) const
{
    // The pointer must refer to a Json::Value that is null or an array, as append requires.
    Json::Value& list = *static_cast<Json::Value*>(array);
    for (const CMeteringValue& value : m_values)
    {
        PString name;
        if (ConvertOperationFromInt4ToString(value.GetOperation(), name) != RC_SUCCESS)
        {
            // Entries appended before the unsupported one stay in the list, but both callers
            // return without using it.
            CBaseLogger::GetInstance()->Log(eLogLevelTag::WARNING, "Invalid content. Operation not supported");
            return RC_PARSE_ERROR;
        }
        Json::Value entry(Json::objectValue);
        // The count goes out as text, the form that ValuesFromJSON reads back through parseCount.
        entry[countName] = PString(value.GetCounterValue()).c_str();
        entry["operation"] = name.c_str();
        list.append(entry);
    }
    return RC_SUCCESS;
}

int CMetering::ToJSON(PString& out) const
{
    Json::Value root(Json::objectValue);
    root["datastorekeyid"] = m_sDataStoreKeyId.c_str();
    // append turns the null into an array at the first entry. With no values "meterings" is
    // written as null, whereas ToJSONSentToVorn starts from an empty array.
    Json::Value list(Json::nullValue);
    const int rc = ValuesToJSON("counter", &list);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    root["meterings"] = list;
    root["signature"] = m_sSignature.c_str();
    root["timestamp"] = m_sTimeStamp.c_str();
    root["uid"] = m_sUID.c_str();
    out = WebJson::Write(root);
    return RC_SUCCESS;
}

int CMetering::ToJSONSentToVorn(PString& out) const
{
    Json::Value list(Json::arrayValue);
    const int rc = ValuesToJSON("counter", &list);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    // Zero-filled, so the name is a valid empty string if nothing gets written.
    char host[512] = {};
    P_getHostName(host, sizeof(host));
    PString platform;
    CError error;
    CSysInfo::GetPlatformName(platform, error);
    PString version;
    // Without an application object the version is sent as an empty text rather than failing the
    // report.
    CBaseApplication* application = nullptr;
    if (CBaseApplication::GetApplicationObject(&application) == RC_SUCCESS && application != nullptr)
    {
        version = application->GetVersionNumber();
    }
    // Stays 0 when the timestamp isn't a number, since parseCount writes only on success.
    long long time = 0;
    parseCount(m_sTimeStamp, time);
    Json::Value root(Json::objectValue);
    root["hostname"] = host;
    root["meterings"] = list;
    root["modifiedtime"] = static_cast<Json::Int>(time);
    root["platform"] = platform.c_str();
    root["version"] = version.c_str();
    out = WebJson::Write(root);
    return RC_SUCCESS;
}

// Appends to m_values without clearing it, so a second parse into the same object adds to the
// first, and entries read before an invalid one remain.
int CMetering::ValuesFromJSON(const void* array, const char* countName, stP_RETURNINFO* info)
{
    const Json::Value& list = *static_cast<const Json::Value*>(array);
    for (Json::Value::ArrayIndex i = 0; i < list.size(); ++i)
    {
        const Json::Value& entry = list[i];
        PString countText;
        PString name;
        long long count = 0;
        // The order of the tests matters: members are looked up only once the entry is known to be
        // an object, and the count is parsed only after it was read.
        if (!entry.isObject() || WebJson::GetString(entry, countName, countText) != RC_SUCCESS ||
            !parseCount(countText, count) || WebJson::GetString(entry, "operation", name) != RC_SUCCESS)
        {
            return fail(info, "Invalid content. Expected metering element to hold a counter and an operation",
                        RC_PARSE_ERROR);
        }
        int operation = 0;
        if (ConvertOperationFromStringToInt4(name, operation) != RC_SUCCESS)
        {
            return fail(info, "Invalid content. Operation not supported", RC_PARSE_ERROR);
        }
        m_values.push_back(CMeteringValue(operation, count));
    }
    return RC_SUCCESS;
}

int CMetering::FromJSON(const PString& text, stP_RETURNINFO* info)
{
    Json::Value root;
    if (WebJson::ParseObject(text, root, info) != RC_SUCCESS)
    {
        return RC_PARSE_ERROR;
    }
    // Collected in locals first, so a missing header element leaves the object's members as they
    // were. They are assigned before the values are read, so a bad metering entry is reported with
    // the new header already in place.
    PString timeStamp;
    PString uid;
    PString signature;
    PString keyId;
    if (WebJson::GetString(root, "timestamp", timeStamp) != RC_SUCCESS)
    {
        return fail(info, "Invalid content. Expected \"timestamp\" element", RC_PARSE_ERROR);
    }
    if (WebJson::GetString(root, "uid", uid) != RC_SUCCESS)
    {
        return fail(info, "Invalid content. Expected \"uid\" element to", RC_PARSE_ERROR);
    }
    if (WebJson::GetString(root, "signature", signature) != RC_SUCCESS)
    {
        return fail(info, "Invalid content. Expected \"signature\" element", RC_PARSE_ERROR);
    }
    if (WebJson::GetString(root, "datastorekeyid", keyId) != RC_SUCCESS)
    {
        return fail(info, "Invalid content. Expected \"datastorekeyid\" element", RC_PARSE_ERROR);
    }
    // Has is asked first because operator[] on a non-const Json::Value would insert a missing
    // member as null.
    if (!WebJson::Has(root, "meterings") || !root["meterings"].isArray())
    {
        return fail(info, "Invalid content. Expected \"meterings\" element to be array", RC_PARSE_ERROR);
    }
    m_sTimeStamp = timeStamp;
    m_sUID = uid;
    m_sSignature = signature;
    m_sDataStoreKeyId = keyId;
    return ValuesFromJSON(&root["meterings"], "counter", info);
}

int CMetering::FromJSONRecievedFromVORN(const PString& text, stP_RETURNINFO* info)
{
    Json::Value root;
    if (WebJson::ParseObject(text, root, info) != RC_SUCCESS)
    {
        return RC_PARSE_ERROR;
    }
    if (!WebJson::Has(root, "meterings") || !root["meterings"].isArray())
    {
        return fail(info, "Invalid content. Expected \"meterings\" element to be array", RC_PARSE_ERROR);
    }
    // The count is named "meteringcount" in this layout, and only values are taken from it;
    // timestamp, UID, signature and key id keep what they held.
    return ValuesFromJSON(&root["meterings"], "meteringcount", info);
}

/*
 * Builds a node's identity and turns it into and out of JSON. SetUID draws a random id and
 * SetHostID hashes the host name and address; both store their result only after the last step
 * succeeded, so a failure leaves the earlier value in place. ComputeHostID is the deterministic
 * core: the same name and address give the same id, which lets a stored id be compared with a
 * freshly computed one.
 */
#include "cnodeuid.h"

#include <cstring>

#include "cbaselogger.h"
#include "cbytebuffer.h"
#include "ccryptoprovider.h"
#include "ccryptosession.h"
#include "chash.h"
#include "creturncode.h"
#include "psystem.h"
#include "webjson.h"

namespace
{
constexpr unsigned int kFieldSize = 512;
constexpr unsigned int kUidBytes = 16;
constexpr unsigned int kSoftwareProvider = 4;
constexpr unsigned int kSha1 = 45;

// Puts the text in the return info when the caller gave one and hands the code back, so a failing
// step can report and return in one statement. A null info only loses the text.
int fail(stP_RETURNINFO* info, const char* text, int code)
{
    if (info != nullptr)
    {
        P_setInfoMessage(text, info->m_szMessage);
    }
    return code;
}
} // namespace

CNodeUID::CNodeUID() : m_sVersion("1")
{
}

int CNodeUID::SetUID()
{
    CCryptoProvider provider(kSoftwareProvider);
    int rc = provider.Initialize();
    if (rc != RC_SUCCESS)
    {
        CBaseLogger::GetInstance()->Log(eLogLevelTag::SEVERE, "Failed to init provider. CPT_PIP", rc);
        return rc;
    }
    CCryptoSession session;
    rc = session.Initialize(&provider);
    if (rc != RC_SUCCESS)
    {
        CBaseLogger::GetInstance()->Log(eLogLevelTag::SEVERE, "Failed to init crypto session.", rc);
        return rc;
    }
    CByteBuffer random(kUidBytes);
    rc = session.GenerateRandomBytes(random);
    if (rc != RC_SUCCESS)
    {
        CBaseLogger::GetInstance()->Log(eLogLevelTag::SEVERE, "Failed to generate random bytes.", rc);
        return rc;
    }
    PString hex;
    rc = random.ToHex(hex);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    // 16 bytes become 32 hex digits, two for each byte.
    m_sUID = hex;
    return RC_SUCCESS;
}

int CNodeUID::SetHostID(stP_RETURNINFO* info)
{
    PString id;
    const int rc = GenerateHostID(id, info);
    if (rc == RC_SUCCESS)
    {
        m_sHostID = id;
    }
    return rc;
}

int CNodeUID::GenerateHostID(PString& out, stP_RETURNINFO* info)
{
    char host[kFieldSize] = {};
    int rc = P_getHostName(host, sizeof(host));
    if (rc != RC_SUCCESS)
    {
        return fail(info, "Failed to get hostname", rc);
    }
    char address[kFieldSize] = {};
    unsigned int size = sizeof(address);
    stP_RETURNINFO local = {};
    // A null info is replaced by a local record, so the lookup has somewhere to write its message
    // in either case.
    rc = P_getIpAddressForHost(host, address, &size, info != nullptr ? info : &local);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    return ComputeHostID(PString(host), PString(address), out, info);
}

int CNodeUID::ComputeHostID(const PString& hostName, const PString& address, PString& out,
                            stP_RETURNINFO* info)
{
    unsigned char field[kFieldSize] = {};
    // At most 511 bytes are copied, so a longer address is cut and the field still ends in a zero
    // byte.
    memcpy(field, address.c_str(), std::min(address.size(), kFieldSize - 1));
    CHash hash(kSha1);
    int rc = hash.HashInit();
    if (rc != RC_SUCCESS)
    {
        return fail(info, "Failed to init hash", rc);
    }
    rc = hash.HashUpdate(reinterpret_cast<const unsigned char*>(hostName.c_str()), hostName.size());
    if (rc != RC_SUCCESS)
    {
        return fail(info, "Failed to update hash with hostname", rc);
    }
    rc = hash.HashUpdate(field, kFieldSize);
    if (rc != RC_SUCCESS)
    {
        return fail(info, "Failed to update hash with IPAdress", rc);
    }
    CByteBuffer digest(64u);
    rc = hash.HashFinal(digest);
    if (rc != RC_SUCCESS)
    {
        return fail(info, "Failed to finalize nodeid hash", rc);
    }
    PString hex;
    rc = digest.ToHex(hex);
    if (rc != RC_SUCCESS)
    {
        return fail(info, "Failed to convert hash to hex string ( nodeid )", rc);
    }
    out = hex;
    return RC_SUCCESS;
}

int CNodeUID::ToJSON(PString& out) const
{
    Json::Value root(Json::objectValue);
    root["hostid"] = m_sHostID.c_str();
    root["uid"] = m_sUID.c_str();
    root["version"] = m_sVersion.c_str();
    out = WebJson::Write(root);
    return RC_SUCCESS;
}

int CNodeUID::FromJSON(const PString& text, stP_RETURNINFO* info)
{
    Json::Value root;
    if (WebJson::ParseObject(text, root, info) != RC_SUCCESS)
    {
        return RC_PARSE_ERROR;
    }
    PString version;
    PString hostId;
    PString uid;
    // All three are read into locals first, so a member that cannot be read leaves the object as
    // it was.
    if (WebJson::GetString(root, "version", version) < 0 || WebJson::GetString(root, "hostid", hostId) < 0 ||
        WebJson::GetString(root, "uid", uid) < 0)
    {
        return fail(info, "Unexpected message structure", RC_PARSE_ERROR);
    }
    m_sVersion = version;
    m_sHostID = hostId;
    m_sUID = uid;
    return RC_SUCCESS;
}

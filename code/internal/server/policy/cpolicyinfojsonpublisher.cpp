/*
 * Turns a policy into one flat binary image and copies it into the policy information share.
 * Publish decodes the JSON into stPolicyInfo records, ConstructPolicyInfo lays them out behind a
 * fixed header with the help of the key from the kek handler, and SetPolicyInfoInSharedMem copies
 * the finished image under the semaphore. The share is touched only in this last step, so a
 * decoding or construction error leaves its contents as they were. Records refer to each other by
 * byte offsets from the start of the image.
 */
#include "cpolicyinfojsonpublisher.h"

#include <cstring>
#include <map>

#include <openssl/crypto.h>

#include "cbaselogger.h"
#include "cjsonaccess.h"
#include "ckekhandler.h"
#include "ckey.h"
#include "cpolicyhost.h"
#include "cpolicymanager.h"
#include "csemaphore.h"
#include "pcryptoctx.h"
#include "pdigest.h"
#include "pscramble.h"

namespace
{
constexpr uint32_t kVersion = 14;
// Byte sizes of the header and of the records. All but the header size are also stored in the
// header. They must agree with the fixed offsets used in ConstructPolicyInfo: a policy is 56 + 56
// + 4 + 4 = 120 bytes, a data element 4 + 60, an auth record 32 + 32, and a setting 32 + 4 * 4 =
// 48.
constexpr uint32_t kHeaderSize = 160;
constexpr uint32_t kPolicySize = 120;
constexpr uint32_t kDataElementSize = 64;
constexpr uint32_t kAuthSize = 64;
constexpr uint32_t kSettingSize = 48;
constexpr uint32_t kReservedSize = 56;

void Log(eLogLevelTag level, const std::string& text, int code = 1)
{
    CBaseLogger::GetInstance()->Log(level, PString(text.c_str()), code);
}

// Stores the value in the byte order of the machine. Going through memcpy means the target needs
// no alignment.
void Put(unsigned char* at, uint32_t value)
{
    memcpy(at, &value, 4);
}

// Zero-terminated name in a field of width bytes; -16 when it does not fit.
int PutName(unsigned char* at, size_t width, const std::string& name)
{
    // A name of exactly width bytes is refused as well, because one byte must remain for the
    // terminator: a field of 56 takes at most 55. The terminator is not written here but comes
    // from the zero-filled image.
    if (name.size() >= width)
        return -16;
    memcpy(at, name.data(), name.size());
    return 1;
}

// Reduces a resource name of any length to a fixed 32-byte key; out32 must have room for all of
// it.
int Digest(const std::string& resource, unsigned char* out32)
{
    unsigned int length = 32;
    stP_RETURNINFO info{};
    return P_Hash(45, resource.data(), static_cast<unsigned>(resource.size()), out32, &length, &info);
}
} // namespace

CPolicyInfoJsonPublisher::CPolicyInfoJsonPublisher(CPolicyManager* manager, CPolicyHost* host)
    : CPolicyHandler(manager, host)
{
    CError error;
    error.SetMessage(CError::eService, "Service execute failed!");
    SetErrorInfo(error);
}

// Maps character positions to bits, and the table is not in ascending order: "10100" gives 0x100 |
// 0x1 = 0x101. Only '1' sets a bit, missing characters leave theirs clear, and characters after
// the fifth are ignored.
uint32_t CPolicyInfoJsonPublisher::AuditFlags(const std::string& part)
{
    static const uint32_t bits[] = {0x100, 0x200, 0x1, 0x1000, 0x2000};
    uint32_t flags = 0;
    for (size_t i = 0; i < 5 && i < part.size(); ++i)
        if (part[i] == '1')
            flags |= bits[i];
    return flags;
}

// Works like AuditFlags with six positions and a table of its own, so the same text gives
// different bits: "110000" gives 0x400 | 0x200 = 0x600.
uint32_t CPolicyInfoJsonPublisher::AccessFlags(const std::string& access)
{
    static const uint32_t bits[] = {0x400, 0x200, 0x1, 0x1000, 0x2000, 0x4000};
    uint32_t flags = 0;
    for (size_t i = 0; i < 6 && i < access.size(); ++i)
        if (access[i] == '1')
            flags |= bits[i];
    return flags;
}

int CPolicyInfoJsonPublisher::DecodePolicyInfo(const std::string& text, std::deque<stPolicyInfo>& out)
{
    Json::Value root;
    if (CJsonAccess::Parse(text, root) != 1)
        return -7;
    return DecodePolicyInfo(root, out);
}

// Fills one record for each policy. A missing "policies" array counts as success with an empty
// result. A required number that cannot be read ends the decoding with -1, and out may then hold
// the policies decoded before it.
int CPolicyInfoJsonPublisher::DecodePolicyInfo(const Json::Value& root, std::deque<stPolicyInfo>& out)
{
    if (!root.isObject())
        return -7;
    out.clear();
    const Json::Value* policies = CJsonAccess::Array(root, "policies");
    if (!policies)
        return 1;
    // Both maps live across the whole loop, so a policy can refer to ids introduced by an earlier
    // one. emplace keeps the first name seen for an id.
    std::map<uint32_t, std::string> dataElementNames;
    std::map<uint32_t, std::string> roleNames;
    auto number = [](const Json::Value& v, const char* name, uint32_t& value) {
        return CJsonAccess::U32(v, name, value) == 1;
    };
    for (const auto& policy : *policies)
    {
        stPolicyInfo info;
        info.m_sName = CJsonAccess::Text(policy, "name");
        uint32_t policyId = 0;
        if (!number(policy, "type", info.m_ui4Type) || !number(policy, "id", policyId))
            return -1;
        info.m_sDefaultDataElement = CJsonAccess::Text(policy, "defaultdataelement");
        const stPolicyInfoAuth own{info.m_sName, CJsonAccess::Text(policy, "password")};
        if (const Json::Value* elements = CJsonAccess::Array(policy, "dataelements"))
            for (const auto& element : *elements)
            {
                uint32_t id = 0;
                if (!number(element, "id", id))
                    return -1;
                const std::string name = CJsonAccess::Text(element, "name");
                dataElementNames.emplace(id, name);
                info.m_dataElements.push_back(name);
            }
        // Roles and data elements are read before the permissions, which look up both by id.
        if (const Json::Value* roles = CJsonAccess::Array(policy, "roles"))
            for (const auto& role : *roles)
            {
                uint32_t id = 0;
                if (!number(role, "id", id))
                    return -1;
                roleNames.emplace(id, CJsonAccess::Text(role, "name"));
            }
        if (const Json::Value* permissions = CJsonAccess::Array(policy, "roledataelementpermissions"))
            for (const auto& permission : *permissions)
            {
                uint32_t pid = 0, roleId = 0, deId = 0, noAccess = 0;
                if (!number(permission, "policyid", pid) || !number(permission, "roleid", roleId) ||
                    !number(permission, "dataelementid", deId) || !number(permission, "noaccessoperation", noAccess))
                    return -1;
                // A permission that names another policy is skipped, but only after its four
                // numbers have been read, so a bad number in it still fails the decoding.
                if (pid != policyId)
                    continue;
                const auto role = roleNames.find(roleId);
                const auto element = dataElementNames.find(deId);
                const std::string access = CJsonAccess::Text(permission, "access");
                const std::string audit = CJsonAccess::Text(permission, "audit");
                // In a policy of type 1 a permission applies to the policy as a whole even when
                // its role is unknown. With element DE, policy P and a known role R, it yields the
                // settings DE@P here and DE@R below; other types yield just DE@P, and need a known
                // role for it.
                if (info.m_ui4Type == 1 && element != dataElementNames.end())
                    info.m_settings.push_back({element->second + "@" + info.m_sName, access, audit, noAccess});
                if (role != roleNames.end() && element != dataElementNames.end())
                {
                    if (info.m_ui4Type == 1)
                    {
                        // Added at most once here, so many permissions do not repeat the policy's
                        // own entry. It comes before the role entries appended below.
                        if (info.m_auth.empty())
                            info.m_auth.push_back(own);
                        info.m_settings.push_back({element->second + "@" + role->second, access, audit, noAccess});
                    }
                    else
                        info.m_settings.push_back({element->second + "@" + info.m_sName, access, audit, noAccess});
                }
            }
        if (const Json::Value* policyRoles = CJsonAccess::Array(policy, "policyrole"))
            for (const auto& policyRole : *policyRoles)
            {
                uint32_t roleId = 0;
                if (!number(policyRole, "roleid", roleId))
                    return -1;
                const auto role = roleNames.find(roleId);
                if (role != roleNames.end())
                    info.m_auth.push_back(
                        {role->second + "@" + info.m_sName, CJsonAccess::Text(policyRole, "password")});
            }
        // A policy that has gained no entry so far gets one under its own name with its own
        // password.
        if (info.m_auth.empty())
            info.m_auth.push_back(own);
        out.push_back(std::move(info));
    }
    return 1;
}

// Builds the image in a local buffer and replaces the caller's image only after every step has
// succeeded. The key is fetched in two forms: flat encrypts the password hashes and keys the MAC,
// while the CKey supplies the value that is scrambled into the header.
int CPolicyInfoJsonPublisher::ConstructPolicyInfo(const std::deque<stPolicyInfo>& policies, CKekHandler* kek,
                                                  CByteBuffer& image)
{
    if (!kek)
        return -46;
    stP_KEY flat{};
    CKey key;
    CError error;
    int rc = kek->GetKek(CKekHandler::ePolicyInfoKek, flat, error);
    if (rc == 1)
        rc = kek->GetKek(CKekHandler::ePolicyInfoKek, key, error);
    if (rc != 1)
        return rc;
    CByteBuffer value;
    rc = key.GetKeyValue(value);
    if (rc != 1)
    {
        OPENSSL_cleanse(&flat, sizeof(flat));
        return rc;
    }
    unsigned char scrambled[64] = {0};
    unsigned int n = 0;
    stP_RETURNINFO info{};
    // This first call passes no output buffer and serves to learn the length. The result is
    // checked against the 64 bytes available, which is also the room between header offsets 32 and
    // 96.
    rc = P_PersistentScramble(value.GetData(), static_cast<int>(value.GetCount()), nullptr, &n, &info);
    if (rc == 1 && n > sizeof(scrambled))
        rc = -16;
    if (rc == 1)
        rc = P_PersistentScramble(value.GetData(), static_cast<int>(value.GetCount()), scrambled, &n, &info);
    // The plain key value is wiped as soon as its scrambled form exists, before the result is
    // looked at, so the failure path is covered too.
    OPENSSL_cleanse(value.GetData(), value.GetCount());
    if (rc != 1)
    {
        OPENSSL_cleanse(&flat, sizeof(flat));
        return rc;
    }

    // Only entries that are really written are counted.
    uint32_t P = static_cast<uint32_t>(policies.size()), D = 0, A = 0, S = 0;
    for (const auto& policy : policies)
    {
        D += static_cast<uint32_t>(policy.m_dataElements.size());
        for (const auto& auth : policy.m_auth)
            if (!auth.m_sPassword.empty())
                ++A;
        S += static_cast<uint32_t>(policy.m_settings.size());
    }
    // Summed in 64 bits so that the limit below is tested before anything can wrap; the offsets
    // are 32-bit. One policy with two data elements, one password and two settings takes 160 + 120
    // + 128 + 64 + 96 + 56 = 624 bytes.
    const uint64_t total = kHeaderSize + uint64_t(kPolicySize) * P + uint64_t(kDataElementSize) * D +
                           uint64_t(kAuthSize) * A + uint64_t(kSettingSize) * S + kReservedSize;
    if (total > 0xFFFFFFF0ull)
    {
        OPENSSL_cleanse(&flat, sizeof(flat));
        return -16;
    }
    // Without policies the image is the bare header. Zero filling matters: unused bytes, name
    // terminators and skipped fields are never written separately.
    std::string bytes(P == 0 ? kHeaderSize : total, '\0');
    unsigned char* out = reinterpret_cast<unsigned char*>(&bytes[0]);
    // The sections follow one another without gaps. In the 624-byte example they start at 160,
    // 280, 408, 472 and 568.
    const uint32_t policyOffset = kHeaderSize;
    const uint32_t deOffset = policyOffset + kPolicySize * P;
    const uint32_t authOffset = deOffset + kDataElementSize * D;
    const uint32_t settingOffset = authOffset + kAuthSize * A;
    const uint32_t reservedOffset = settingOffset + kSettingSize * S;
    Put(out + 0, kVersion);
    Put(out + 28, n);
    memcpy(out + 32, scrambled, n);
    Put(out + 96, kPolicySize);
    Put(out + 100, P);
    Put(out + 104, policyOffset);
    Put(out + 108, kDataElementSize);
    Put(out + 112, D);
    Put(out + 116, deOffset);
    Put(out + 120, kAuthSize);
    Put(out + 124, A);
    Put(out + 128, authOffset);
    Put(out + 132, kSettingSize);
    Put(out + 136, S);
    Put(out + 140, settingOffset);
    Put(out + 144, kReservedSize);
    Put(out + 148, 1);
    Put(out + 152, reservedOffset);
    rc = 1;
    if (P > 0)
    {
        // These counters run across all policies, since each section is one continuous array and
        // does not start again for the next policy.
        uint32_t de = 0, auth = 0, setting = 0;
        for (uint32_t i = 0; i < P && rc == 1; ++i)
        {
            const stPolicyInfo& policy = policies[i];
            unsigned char* record = out + policyOffset + kPolicySize * i;
            rc = PutName(record, 56, policy.m_sName);
            if (rc == 1)
                rc = PutName(record + 56, 56, policy.m_sDefaultDataElement);
            Put(record + 112, static_cast<uint32_t>(policy.m_dataElements.size()));
            Put(record + 116, policy.m_ui4Type);
            for (const auto& name : policy.m_dataElements)
            {
                unsigned char* entry = out + deOffset + kDataElementSize * de++;
                // Links the data element back to its policy by the offset of the policy record.
                Put(entry, policyOffset + kPolicySize * i);
                if (rc == 1)
                    rc = PutName(entry + 4, 60, name);
            }
            for (const auto& entry : policy.m_auth)
            {
                // This must skip the same entries as the count of A above. Writing one that was
                // not counted would run into the settings section.
                if (rc != 1 || entry.m_sPassword.empty())
                    continue;
                unsigned char* record2 = out + authOffset + kAuthSize * auth++;
                rc = Digest(entry.m_sResource, record2);
                unsigned char hash[32] = {0};
                unsigned int hashLength = sizeof(hash);
                if (rc == 1)
                    rc = P_GetPasswordHash(entry.m_sPassword.data(), static_cast<int>(entry.m_sPassword.size()), hash,
                                           &hashLength, &info);
                unsigned int encrypted = 32;
                // The first 24 bytes of the hash are encrypted into the second half of the record,
                // which has room for 32.
                if (rc == 1)
                    rc = P_Encrypt(&flat, nullptr, 0, hash, 24, record2 + 32, &encrypted, &info);
                OPENSSL_cleanse(hash, sizeof(hash));
            }
            for (const auto& entry : policy.m_settings)
            {
                if (rc != 1)
                    break;
                unsigned char* record3 = out + settingOffset + kSettingSize * setting++;
                rc = Digest(entry.m_sResource, record3);
                if (entry.m_sAudit.size() > 4 || (entry.m_sAudit.size() >= 8 && entry.m_sAudit.substr(0, 8).size() > 4))
                {
                    // The audit text has two parts: the first eight characters, of which
                    // AuditFlags reads five, and the rest from index 8. "1000000001" gives 0x100
                    // here and 0x200 in the next word. Texts of four characters or fewer leave
                    // both words zero.
                    Put(record3 + 32, AuditFlags(entry.m_sAudit.substr(0, std::min<size_t>(8, entry.m_sAudit.size()))));
                    Put(record3 + 36, AuditFlags(entry.m_sAudit.size() > 8 ? entry.m_sAudit.substr(8) : ""));
                }
                Put(record3 + 40, AccessFlags(entry.m_sAccess));
                Put(record3 + 44, entry.m_ui4NoAccessOperation);
            }
        }
        const uint32_t reserved[6] = {32, 1, 24, 16, 0, 56};
        // Fills the first 24 bytes of the closing section; its other 32 stay zero.
        memcpy(out + reservedOffset, reserved, sizeof(reserved));
        if (rc == 1)
        {
            unsigned int macLength = 20;
            // The MAC covers the 128 header bytes from offset 32 to 160, so all of those fields
            // must be in place by now. Its 20 bytes fill offsets 8 to 28, right before the length
            // of the scrambled key.
            rc = P_HMAC(&flat.m_key, 46, 128, out + 32, &macLength, out + 8, &info);
        }
    }
    OPENSSL_cleanse(&flat, sizeof(flat));
    if (rc != 1)
        return rc;
    image.Clear();
    return image.Add(out, static_cast<unsigned>(bytes.size()));
}

// Returns the code of GetShare or of the semaphore when one of them fails, and 0 when the share is
// unusable or too small for the image.
int CPolicyInfoJsonPublisher::SetPolicyInfoInSharedMem(const CByteBuffer& image)
{
    void* memory = nullptr;
    size_t size = 0;
    CSemaphore* semaphore = nullptr;
    int rc = m_pHost ? m_pHost->GetShare(CPolicyHost::ePolicyInfoShare, &memory, &size, &semaphore) : -46;
    if (rc != 1)
        return rc;
    if (!memory || !semaphore || image.GetCount() > size)
    {
        Log(eLogLevelTag::WARNING, "Failed to apply new policy to policy share!\n", 0);
        return 0;
    }
    // Taking the whole semaphore keeps a process that also takes it from reading a half-copied
    // image. Bytes behind a shorter new image keep their old content, so the counts in the header
    // decide what is current.
    rc = semaphore->GetAll();
    if (rc != 1)
        return rc;
    memcpy(memory, image.GetData(), image.GetCount());
    semaphore->ReleaseAll();
    return 1;
}

int CPolicyInfoJsonPublisher::Publish(const PString& policy)
{
    Json::Value root;
    if (CJsonAccess::Parse(std::string(policy.c_str(), policy.length()), root) != 1)
    {
        Log(eLogLevelTag::WARNING, "Failed to decode policy information", -7);
        return -7;
    }
    return Publish(root);
}

int CPolicyInfoJsonPublisher::Publish(const Json::Value& root)
{
    std::deque<stPolicyInfo> policies;
    int rc = 1;
    try
    {
        rc = DecodePolicyInfo(root, policies);
    }
    catch (const std::exception&)
    {
        rc = -7;
    }
    if (rc != 1)
    {
        Log(eLogLevelTag::WARNING, "Failed to decode policy information", rc);
        return rc;
    }
    CByteBuffer image;
    // A missing host is passed on as a null key handler, which ConstructPolicyInfo answers with
    // -46.
    rc = ConstructPolicyInfo(policies, m_pHost ? m_pHost->GetKekHandler() : nullptr, image);
    if (rc != 1)
    {
        Log(eLogLevelTag::WARNING, "Failed to set policy information in shared memory", rc);
        return rc;
    }
    return SetPolicyInfoInSharedMem(image);
}

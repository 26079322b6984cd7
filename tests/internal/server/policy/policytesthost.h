/*
 * Supplies a CPolicyHost that answers from plain members and three real shared memory segments,
 * plus a policy text to feed it. A test sets members such as m_config or calls SetPolicy, runs the
 * code under test against the host, and then reads what that code left in m_sExported,
 * m_sValidated and the log lists. One base number covers three consecutive keys, so hosts alive at
 * the same time need bases at least three apart.
 */
#pragma once

#include <sys/ipc.h>
#include <sys/shm.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cptlibenv.h"
#include "ckekhandler.h"
#include "ckey.h"
#include "cpolicyhost.h"
#include "csemaphore.h"
#include "ipckeys.h"
#include "ppolicyshm.h"
#include "zavtokenprovider.h"

// A host over System V shares of the test's own keys: the policy share
// (key base+0), the policy-info share (base+1) and the codebook share
// (base+2, of the size the token provider attaches), each with its
// semaphore of 4000 units, and a key handler "kek" with two random session
// KEKs.
class CTestPolicyHost : public CPolicyHost
{
public:
    explicit CTestPolicyHost(unsigned int base) : m_ui4Base(base), m_clKek(PString("kek"))
    {
        // Clears what an aborted run may have left. IPC_CREAT without IPC_EXCL opens an existing
        // segment, which would bring old contents along, or fail if that segment is smaller than
        // the size asked for.
        RemoveTestIpcObjects(base, 3);
        for (unsigned int i = 0; i < 3; ++i)
        {
            const size_t size = i == 0 ? P_POLICY_SHM_SIZE : (i == 1 ? 2000000 : ZAV_CODEBOOK_SHM_SIZE);
            const int id = shmget(static_cast<key_t>(TestIpcKey(base + i)), size, IPC_CREAT | 0600);
            // When shmget fails the address is null, which the destructor skips, while the size is
            // still filled in.
            m_shares[i] = {id >= 0 ? shmat(id, nullptr, 0) : nullptr, size};
            unsigned int permission = 0600;
            long long group = -1;
            m_semaphores[i].Create(TestIpcKey(base + i), 4000, &permission, &group);
        }
        for (auto tag : {CKekHandler::ePolicyInfoKek, CKekHandler::ePolicyKek})
        {
            std::string value(32, '\0');
            // The bytes come from a formula, so each run uses the same keys, and the tag shifts
            // them so that the two KEKs differ. The sum is cut to eight bits: for i = 15 it is 255
            // + 1 + 3 * tag, which leaves 3 * tag.
            for (size_t i = 0; i < value.size(); ++i)
                value[i] = static_cast<char>(17 * i + 3 * static_cast<int>(tag) + 1);
            CKey key;
            key.SetAlgorithm(PString("QID_AES256_CBC"));
            key.SetPadding(PString("PADDING_PKCS5"));
            key.SetKeyValue(CByteBuffer(reinterpret_cast<const unsigned char*>(value.data()), 32));
            CError error;
            m_clKek.SetKek(tag, key, error);
        }
    }
    ~CTestPolicyHost() override
    {
        // System V frees a segment only when it is both removed and detached, so the host drops
        // its own attachments before the removal below.
        for (auto& share : m_shares)
            if (share.first)
                shmdt(share.first);
        for (auto& semaphore : m_semaphores)
            semaphore.Close();
        RemoveTestIpcObjects(m_ui4Base, 3);
    }

    int GetPolicy(PString& text) override
    {
        // A flag of its own, not the text, tells whether a policy exists: after SetPolicy("") the
        // result is 1 with an empty text, and without any SetPolicy call it is -8.
        if (!m_bHavePolicy)
            return -8;
        text = PString(m_sPolicy.c_str());
        return 1;
    }
    int GetNewCapabilities(PString& text) override
    {
        // An empty m_sCapabilities means there is nothing new: the result is 0 and text keeps its
        // old value.
        if (m_sCapabilities.empty())
            return 0;
        text = PString(m_sCapabilities.c_str());
        return 1;
    }
    int GetTokenElement(const PString& name, CByteBuffer& content) override
    {
        // Three outcomes: -8 for a name missing from m_tokenFiles, with content untouched; 0 for
        // an entry without bytes; 1 for an entry with bytes.
        const auto it = m_tokenFiles.find(name.c_str());
        if (it == m_tokenFiles.end())
            return -8;
        content = CByteBuffer(reinterpret_cast<const unsigned char*>(it->second.data()),
                              static_cast<unsigned>(it->second.size()));
        return it->second.empty() ? 0 : 1;
    }
    int SetCapabilities(const PString& text) override
    {
        m_sExported = text.c_str();
        return 1;
    }
    int SetValidatedPolicy(const PString& text) override
    {
        m_sValidated = text.c_str();
        return 1;
    }
    // Returns what SetValidatedPolicy last kept. Before the first such call text becomes empty and
    // the result is 0.
    int GetValidatedPolicy(PString& text) override
    {
        text = PString(m_sValidated.c_str());
        return m_sValidated.empty() ? 0 : 1;
    }
    int GetConfigValue(const PString& section, const PString& key, PString& value) override
    {
        // Entries of m_config are keyed "section/key", so a test has to join the two names with a
        // slash itself.
        const auto it = m_config.find(std::string(section.c_str()) + "/" + key.c_str());
        if (it == m_config.end())
            return -8;
        value = PString(it->second.c_str());
        return 1;
    }
    unsigned int GetApplicationState() override { return m_ui4State; }
    // The pointer is to a member, so it must not be deleted or used after the host is gone.
    CKekHandler* GetKekHandler() override { return &m_clKek; }
    CRandomHandler* GetRandomHandler() override { return nullptr; }
    // Deploy log, policy log and audit events go to separate lists. Order is kept inside a list,
    // but not between the lists.
    int AddDeployLog(eLogLevelTag level, const PString& text) override
    {
        m_deployLog.emplace_back(level, text.c_str());
        return 1;
    }
    int SavePolicyLog(int code, const PString& text) override
    {
        m_audit.emplace_back(code, text.c_str());
        return 1;
    }
    int AddAuditEvent(int code, const PString& text) override
    {
        m_events.emplace_back(code, text.c_str());
        return 1;
    }
    int GetShare(eShare kind, void** memory, size_t* size, CSemaphore** semaphore) override
    {
        // A kind other than ePolicyInfoShare maps to the codebook share, so the policy share
        // cannot be reached here; tests use PolicyShare() for it. With m_bCodebookShare false, the
        // codebook request ends in -46 and the output pointers stay unset.
        const int i = kind == ePolicyInfoShare ? 1 : 2;
        if (kind == eCodebookShare && !m_bCodebookShare)
            return -46;
        *memory = m_shares[i].first;
        *size = m_shares[i].second;
        *semaphore = &m_semaphores[i];
        return 1;
    }

    void* PolicyShare() { return m_shares[0].first; }
    void* InfoShare() { return m_shares[1].first; }
    void* CodebookShare() { return m_shares[2].first; }
    CSemaphore* PolicySemaphore() { return &m_semaphores[0]; }
    // Goes through the same TestIpcKey mapping as the constructor, so code that opens the policy
    // share by this key gets the host's segment.
    unsigned int PolicyKey() const { return TestIpcKey(m_ui4Base); }

    void SetPolicy(const std::string& text)
    {
        m_sPolicy = text;
        m_bHavePolicy = true;
    }

    // Declared first on purpose of order: members are built in this sequence and destroyed in
    // reverse, so this object exists before the key handler and the semaphores and outlives them.
    CCptLibStart m_clCpt;
    unsigned int m_ui4Base;
    CKekHandler m_clKek;
    // Attached address and size in bytes, indexed like the keys: 0 policy, 1 policy info, 2
    // codebook.
    std::pair<void*, size_t> m_shares[3];
    CSemaphore m_semaphores[3];
    std::string m_sPolicy;
    bool m_bHavePolicy = false;
    std::string m_sCapabilities;
    std::string m_sExported;
    std::string m_sValidated;
    std::map<std::string, std::string> m_config;
    std::map<std::string, std::string> m_tokenFiles;
    unsigned int m_ui4State = 0;
    bool m_bCodebookShare = true;
    std::vector<std::pair<eLogLevelTag, std::string>> m_deployLog;
    std::vector<std::pair<int, std::string>> m_audit;
    std::vector<std::pair<int, std::string>> m_events;
};

// A realistic sample policy: two data elements, two roles, a user
// with both roles, a trusted application.
inline const char* SamplePolicy()
{
    // Entries refer to each other by id, so an id changed in one place must follow in the others:
    // role 3 may use data elements 5 and 6, role 7 only 5 and with a mask. Key values are hex, 64
    // digits for the 32-byte AES keys and 48 for the 24-byte 3DES key. DE_AES has two keys with
    // the second one current, and carol appears twice, once per role.
    return R"({
  "policies": [
    {
      "id": 1, "name": "P1", "type": 2, "checksum": "chk-p1",
      "defaultdataelement": "DE_AES", "password": "p1-secret",
      "dataelements": [
        {"id": 5, "name": "DE_AES", "description": "AES-256 with key id header",
         "algorithm": "QID_AES256_CBC", "ivtype": "IV_SYSTEM_APPEND",
         "checksumtype": "CHECKSUM_CRC32", "paddingtype": "PADDING_PKCS5",
         "cipherformat": "CT_HEADER_INSERT_KEYID_V1", "initialkeyid": 1, "currentkeyid": 2,
         "type": 1, "createdtime": 1700000000, "modifiedtime": 1700000000, "keylifetime": 0, "etag": "e5", "tokenelement": {},
         "keys": [{"id": 1, "keyvalue": "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF"},
                  {"id": 2, "keyvalue": "FFEEDDCCBBAA99887766554433221100FFEEDDCCBBAA99887766554433221100"}]},
        {"id": 6, "name": "DE_3DES", "algorithm": "QID_3DES_CBC", "ivtype": "IV_NONE",
         "checksumtype": "CHECKSUM_NONE", "paddingtype": "PADDING_PKCS5",
         "cipherformat": "CT_HEADER_FORMAT_NONE", "currentkeyid": 3, "type": 1, "tokenelement": {},
         "keys": [{"id": 3, "keyvalue": "0123456789ABCDEFFEDCBA987654321089ABCDEF01234567"}]}
      ],
      "roles": [
        {"id": 3, "name": "R_CLEAR", "starttime": 0, "endtime": 0, "checksum": "chk-r3"},
        {"id": 7, "name": "R_MASKED", "starttime": 0, "endtime": 0, "checksum": "chk-r7"}
      ],
      "roledataelementpermissions": [
        {"policyid": 1, "roleid": 3, "dataelementid": 5, "access": "1110", "audit": "11110000", "noaccessoperation": 1},
        {"policyid": 1, "roleid": 3, "dataelementid": 6, "access": "0010", "audit": "00000000", "noaccessoperation": 0},
        {"policyid": 1, "roleid": 7, "dataelementid": 5, "access": "1010", "audit": "00001111", "noaccessoperation": 3,
         "mask": {"id": 1, "masked": 1, "fromleft": 2, "fromright": 4, "character": "*"}}
      ],
      "policyrole": [{"roleid": 3, "password": "r3-secret"}]
    }
  ],
  "users": [
    {"name": "alice", "roleid": 3},
    {"name": "bob",   "roleid": 7},
    {"name": "carol", "roleid": 3},
    {"name": "carol", "roleid": 7}
  ],
  "applications": [
    {"id": 1, "name": "Payroll", "applicationname": "payroll", "applicationuser": "svc_pay", "auditsuccess": 1, "checksum": "chk-a1"}
  ]
})";
}

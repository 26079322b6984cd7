/*
 * Makes policy records from a few arguments and adds roles and users to a policy builder, so that
 * a test can fill one with little code. DataElement, Access and TrustedApp return a zeroed record
 * with the given fields set and leave adding it to the caller. AddRole and AddUsers call the
 * builder themselves and return its result code, 1 for success. The struct keeps no state of its
 * own.
 */
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "parray.h"
#include "pcrc32.h"
#include "ppolicybuilder.h"
#include "pscramble.h"

// Records of a small policy, filled into a builder in the order policy
// publication uses.
struct CPolicyFixture
{
    struct User
    {
        std::string name;
        uint32_t role;
    };

    // CRC32 over the name and its terminating zero, hence size() + 1: "alice" is hashed as 6
    // bytes.
    static uint32_t Hash(const std::string& name)
    {
        uint32_t crc = 0;
        calculateCRC32(reinterpret_cast<const unsigned char*>(name.c_str()),
                       static_cast<unsigned int>(name.size() + 1), &crc);
        return crc;
    }

    // With a null key the wrapped key stays zeroed and its length 0, which is enough for tests of
    // the layout alone.
    static stP_DATAELEMENT_KEY DataElement(const std::string& name, eP_CRYPTO_ALGORITHM algorithm,
                                           const unsigned char* key, unsigned int keyLength)
    {
        stP_DATAELEMENT_KEY e;
        memset(&e, 0, sizeof(e));
        // Copying one byte less than the field holds keeps the last zero from memset, so a longer
        // name is cut but still terminated.
        strncpy(e.m_szName, name.c_str(), sizeof(e.m_szName) - 1);
        e.m_i4Algorithm = algorithm;
        e.m_ui1PaddingType = PADDING_PKCS5;
        e.m_ui1ChecksumType = CHECKSUM_CRC32;
        if (key != nullptr)
        {
            // Goes in as the room in m_abWrappedKey and is stored afterwards as the key length; if
            // wrapping does not return 1, the length stays 0.
            unsigned int wrapped = sizeof(e.m_abWrappedKey);
            stP_RETURNINFO info{};
            if (P_WrapScrambleKey(key, keyLength, e.m_abWrappedKey, &wrapped, &info) == 1)
            {
                e.m_ui4KeyLength = wrapped;
            }
        }
        return e;
    }

    static stP_DATAELEMENT_ACCESS Access(uint8_t operations, uint8_t auditSuccess = 0,
                                         uint8_t auditFailure = 0)
    {
        stP_DATAELEMENT_ACCESS a;
        memset(&a, 0, sizeof(a));
        a.m_ui1Operations = operations;
        a.m_ui1AuditSuccess = auditSuccess;
        a.m_ui1AuditFailure = auditFailure;
        return a;
    }

    static stP_TRUSTED_APP TrustedApp(const char* name, const char* app, const char* user)
    {
        stP_TRUSTED_APP t;
        memset(&t, 0, sizeof(t));
        strncpy(t.m_szName, name, sizeof(t.m_szName) - 1);
        strncpy(t.m_szApplicationName, app, sizeof(t.m_szApplicationName) - 1);
        strncpy(t.m_szApplicationUser, user, sizeof(t.m_szApplicationUser) - 1);
        return t;
    }

    // Adds a role with one access entry per data element.
    static int AddRole(stP_POLICYBUILDER* builder, uint32_t id,
                       const std::vector<stP_DATAELEMENT_ACCESS>& entries)
    {
        stP_ARRAY* array = nullptr;
        P_createArray(&array, nullptr);
        for (const auto& e : entries)
        {
            P_addObjectToArray(array, &e, sizeof(e), nullptr);
        }
        // The result is kept so that the temporary array is destroyed whether or not the role was
        // accepted.
        const int rc = P_addRoleAccess(builder, id, array, nullptr);
        P_destroyArray(&array, nullptr);
        return rc;
    }

    // Adds the users sorted as publication sorts them: signed hash, then name.
    static int AddUsers(stP_POLICYBUILDER* builder, const std::vector<User>& users)
    {
        std::vector<st_USER_ROLE> list;
        for (const auto& u : users)
        {
            st_USER_ROLE r;
            memset(&r, 0, sizeof(r));
            r.m_ui4Hash = Hash(u.name);
            r.m_ui4RoleId = u.role;
            strncpy(r.m_szName, u.name.c_str(), sizeof(r.m_szName) - 1);
            list.push_back(r);
        }
        std::stable_sort(list.begin(), list.end(),
                         [](const st_USER_ROLE& a, const st_USER_ROLE& b)
                         {
                             // True either way round means the hashes differ, so the hash decides;
                             // only equal hashes go on to the name. 0x80000000 comes before
                             // 0x7FFFFFFF because it is negative when signed.
                             if (P_sortOnHashid(a, b) || P_sortOnHashid(b, a))
                             {
                                 return P_sortOnHashid(a, b);
                             }
                             return P_sortOnMemberName(a, b);
                         });
        for (const auto& r : list)
        {
            const int rc = P_addPolicyUser(builder, r.m_szName, r.m_ui4Hash, r.m_ui4RoleId, nullptr);
            if (rc != 1)
            {
                // Stops at the first refused user; those added before it are not taken out again.
                return rc;
            }
        }
        return 1;
    }
};

/*
 * Turns a list of policies into one byte image whose sections follow each other without gaps.
 * Build() counts the records of all policies first, because each section's offset depends on the
 * sizes of those before it, then fills the header and walks the policies with one write position
 * per section. The header HMAC comes last, over bytes that earlier steps fill in. The image holds
 * numbers in the byte order of the host.
 */
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "palgorithm.h"
#include "pcryptoctx.h"
#include "pdigest.h"
#include "pscramble.h"

// Writes policy-info share images the way the policy-info publisher lays
// them out: the 160-byte header signed with the session KEK, the policy,
// data-element, authentication and setting records, then the reserved
// block. Readers that take these images read the published ones.
class CZavPolicyInfoImage
{
public:
    struct Setting
    {
        std::string resource; // data element "@" role or policy
        uint32_t audit1, audit2, access, noAccess;
    };
    struct Policy
    {
        std::string name;
        uint32_t type = 1;
        std::string defaultDataElement;
        std::vector<std::string> dataElements;
        std::vector<std::pair<std::string, std::string>> authentications; // resource, password
        std::vector<Setting> settings;
    };

    explicit CZavPolicyInfoImage(const std::vector<unsigned char>& kek) : m_kek(kek) {}

    // Keeps a copy, so later changes to the caller's policy do not reach the image.
    void Add(const Policy& policy) { m_policies.push_back(policy); }

    std::vector<unsigned char> Build() const
    {
        uint32_t p = 0, d = 0, a = 0, s = 0;
        for (const Policy& policy : m_policies)
        {
            ++p;
            d += uint32_t(policy.dataElements.size());
            a += uint32_t(policy.authentications.size());
            s += uint32_t(policy.settings.size());
        }
        // Two policies with three data elements and nothing else give elements at 160 + 240 = 400,
        // the other three sections at 400 + 192 = 592, and an image of 592 + 56 = 648 bytes.
        const uint32_t policies = 160, elements = policies + 120 * p, auths = elements + 64 * d,
                       settings = auths + 64 * a, reserved = settings + 48 * s;
        std::vector<unsigned char> image(reserved + 56, 0);
        Put(image, 0, 14);
        // From here the header holds record size, count and offset for each section in turn; the
        // sizes must match the strides used above and in the loops below.
        Put(image, 96, 120);
        Put(image, 100, p);
        Put(image, 104, policies);
        Put(image, 108, 64);
        Put(image, 112, d);
        Put(image, 116, elements);
        Put(image, 120, 64);
        Put(image, 124, a);
        Put(image, 128, auths);
        Put(image, 132, 48);
        Put(image, 136, s);
        Put(image, 140, settings);
        Put(image, 144, 56);
        Put(image, 148, 1);
        Put(image, 152, reserved);
        // Fills the first 24 bytes of the 56-byte block; the rest stays zero.
        const uint32_t sub[6] = {32, 1, 24, 16, 0, 56};
        std::memcpy(image.data() + reserved, sub, sizeof(sub));

        // The scrambled KEK has the 64 bytes from 32 up to the section table at 96; its length
        // goes in at 28.
        unsigned int scrambled = 64;
        stP_RETURNINFO info{};
        P_PersistentScramble(m_kek.data(), int(m_kek.size()), image.data() + 32, &scrambled, &info);
        Put(image, 28, scrambled);

        uint32_t de = elements, au = auths, se = settings;
        for (uint32_t i = 0; i < m_policies.size(); ++i)
        {
            const Policy& policy = m_policies[i];
            const uint32_t at = policies + 120 * i;
            // At most 55 characters go into a 56-byte field of a zeroed image, so a terminator
            // remains.
            std::strncpy(reinterpret_cast<char*>(image.data() + at), policy.name.c_str(), 55);
            std::strncpy(reinterpret_cast<char*>(image.data() + at + 56), policy.defaultDataElement.c_str(), 55);
            Put(image, at + 112, uint32_t(policy.dataElements.size()));
            Put(image, at + 116, policy.type);
            for (const std::string& name : policy.dataElements)
            {
                // Ties the data element to its policy by the policy record's offset in the image:
                // 160 for the first, 280 for the second.
                Put(image, de, at);
                std::strncpy(reinterpret_cast<char*>(image.data() + de + 4), name.c_str(), 59);
                de += 64;
            }
            for (const auto& entry : policy.authentications)
            {
                // The write position does not advance either, so later entries close up and the
                // zeroed slots end up at the end of the section.
                if (entry.second.empty())
                    continue; // counted, not written
                Digest(entry.first, image.data() + au);
                unsigned char hash[P_PASSWORD_HASH_LENGTH];
                unsigned int hashLength = sizeof(hash);
                P_GetPasswordHash(entry.second.c_str(), int(entry.second.size()), hash, &hashLength, &info);
                stP_KEY key = Kek();
                unsigned int encrypted = 32;
                // The encrypted hash takes the second half of the 64-byte record, after the 32
                // bytes kept for the resource digest.
                P_Encrypt(&key, nullptr, 0, hash, hashLength, image.data() + au + 32, &encrypted, &info);
                au += 64;
            }
            for (const Setting& setting : policy.settings)
            {
                Digest(setting.resource, image.data() + se);
                Put(image, se + 32, setting.audit1);
                Put(image, se + 36, setting.audit2);
                Put(image, se + 40, setting.access);
                Put(image, se + 44, setting.noAccess);
                se += 48;
            }
        }
        // Covers bytes 32 to 159, the scrambled KEK and the section table, so both must be final
        // by now. The 20-byte result fills bytes 8 to 27, just short of the length at 28.
        stP_BLOB mac{};
        mac.m_ui4Length = uint32_t(m_kek.size());
        std::memcpy(mac.m_abData, m_kek.data(), m_kek.size());
        unsigned int macLength = 20;
        P_HMAC(&mac, QID_SHA1_HMAC, 128, image.data() + 32, &macLength, image.data() + 8, &info);
        return image;
    }

    static void Put(std::vector<unsigned char>& image, size_t at, uint32_t value)
    {
        // The caller makes sure that four bytes fit at this offset.
        std::memcpy(image.data() + at, &value, 4);
    }

private:
    static void Digest(const std::string& text, unsigned char* out)
    {
        // SHA-1 gives 20 bytes; the other 12 of the 32-byte field stay zero.
        unsigned int length = 20;
        P_Hash(QID_SHA1, text.data(), unsigned(text.size()), out, &length, nullptr);
    }
    stP_KEY Kek() const
    {
        // The same KEK bytes serve here as the AES-256 key for password hashes and in Build() as
        // the HMAC key.
        stP_KEY key{};
        key.m_eAlgorithm = QID_AES256_CBC;
        key.m_eIvType = IV_NONE;
        key.m_eChecksumType = CHECKSUM_NONE;
        key.m_ePaddingType = PADDING_PKCS5;
        key.m_key.m_ui4Length = uint32_t(m_kek.size());
        std::memcpy(key.m_key.m_abData, m_kek.data(), m_kek.size());
        return key;
    }

    std::vector<unsigned char> m_kek;
    std::vector<Policy> m_policies;
};

#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "ppolicyshm.h"

// A synthetic policy share image laid out by the reader-side offsets:
// header, data-element records, key-id key records and FPE property records,
// packed one after the other.
class CZavPolicyImage
{
public:
    CZavPolicyImage()
    {
        memset(&m_header, 0, sizeof(m_header));
        m_header.m_ui4Magic = P_POLICY_MAGIC;
        m_header.m_ui4Version = P_POLICY_VERSION;
    }

    // The Add functions return the new record, valid until the next Add.
    stP_DATAELEMENT_KEY& AddDataElement(const std::string& name, eP_CRYPTO_ALGORITHM algorithm)
    {
        stP_DATAELEMENT_KEY e;
        memset(&e, 0, sizeof(e));
        strncpy(e.m_szName, name.c_str(), sizeof(e.m_szName) - 1);
        e.m_i4Algorithm = algorithm;
        m_elements.push_back(e);
        return m_elements.back();
    }

    stP_KEYID_KEY& AddKeyIdKey(const std::string& element, unsigned int keyId)
    {
        stP_KEYID_KEY k;
        memset(&k, 0, sizeof(k));
        strncpy(k.m_szDataElementName, element.c_str(), sizeof(k.m_szDataElementName) - 1);
        k.m_ui4KeyId = keyId;
        m_keys.push_back(k);
        return m_keys.back();
    }

    stP_FPE_PROP& AddFpeProp(const std::string& element)
    {
        stP_FPE_PROP p;
        memset(&p, 0, sizeof(p));
        strncpy(p.m_szName, element.c_str(), sizeof(p.m_szName) - 1);
        m_fpe.push_back(p);
        return m_fpe.back();
    }

    stP_POLICY_HEADER& Header() { return m_header; }

    // Fills counts and offsets (unless told to keep the header as it is) and
    // serialises; a leading pad shifts the records off their natural alignment.
    std::vector<unsigned char> Build(bool fillHeader = true, unsigned int pad = 1)
    {
        const size_t deOffset = sizeof(m_header) + pad;
        const size_t keyOffset = deOffset + m_elements.size() * sizeof(stP_DATAELEMENT_KEY);
        const size_t fpeOffset = keyOffset + m_keys.size() * sizeof(stP_KEYID_KEY);
        const size_t total = fpeOffset + m_fpe.size() * sizeof(stP_FPE_PROP);
        if (fillHeader)
        {
            m_header.m_ui4DataElementCount = static_cast<uint32_t>(m_elements.size());
            m_header.m_ui4DataElementOffset = static_cast<uint32_t>(deOffset);
            m_header.m_ui4KeyIdKeyCount = static_cast<uint32_t>(m_keys.size());
            m_header.m_ui4KeyIdKeyOffset = static_cast<uint32_t>(keyOffset);
            m_header.m_ui4FpePropCount = static_cast<uint32_t>(m_fpe.size());
            m_header.m_ui4FpePropOffset = static_cast<uint32_t>(fpeOffset);
            m_header.m_ui4FpePropRecordSize = sizeof(stP_FPE_PROP);
            m_header.m_ui4TotalSize = static_cast<uint32_t>(total);
        }
        std::vector<unsigned char> image(total, 0);
        memcpy(image.data(), &m_header, sizeof(m_header));
        if (!m_elements.empty())
        {
            memcpy(image.data() + deOffset, m_elements.data(),
                   m_elements.size() * sizeof(stP_DATAELEMENT_KEY));
        }
        if (!m_keys.empty())
        {
            memcpy(image.data() + keyOffset, m_keys.data(), m_keys.size() * sizeof(stP_KEYID_KEY));
        }
        if (!m_fpe.empty())
        {
            memcpy(image.data() + fpeOffset, m_fpe.data(), m_fpe.size() * sizeof(stP_FPE_PROP));
        }
        return image;
    }

private:
    stP_POLICY_HEADER m_header;
    std::vector<stP_DATAELEMENT_KEY> m_elements;
    std::vector<stP_KEYID_KEY> m_keys;
    std::vector<stP_FPE_PROP> m_fpe;
};

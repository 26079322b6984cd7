/*
 * Reads records out of a flat policy image by offset and count, and builds a key record from them.
 * Reads of the image go through P_PolicyShmCopy, which checks the range and hands back a local
 * copy, so the image needs no particular alignment. The key export takes the header first, then
 * the data element, then, if a key id applies, the matching key record, and finally unscrambles
 * the chosen wrapped key.
 */
#include "ppolicyshm.h"

#include <cstring>
#include <openssl/crypto.h>

#include "creturncode.h"
#include "pcryptoutil.h"
#include "pscramble.h"

// The offset is tested before imageSize - offset is formed, so that the subtraction cannot wrap.
// For an image of 100 bytes and offset 40, three records of 20 bytes just fit and four do not. A
// count of 0 passes even at offset 100.
bool P_PolicyShmRecordsInBounds(size_t imageSize, uint64_t offset, uint64_t count, uint64_t recordSize)
{
    // Counts and sizes are 32-bit fields, so the product fits in 64 bits.
    if (count > UINT32_MAX || recordSize > UINT32_MAX || offset > imageSize)
    {
        return false;
    }
    return count * recordSize <= imageSize - offset;
}

bool P_PolicyShmCopy(const void* image, size_t imageSize, uint64_t offset, void* out, size_t size)
{
    if (image == nullptr || out == nullptr || !P_PolicyShmRecordsInBounds(imageSize, offset, 1, size))
    {
        return false;
    }
    memcpy(out, static_cast<const unsigned char*>(image) + offset, size);
    return true;
}

// Either name may fill its field without a zero; it then counts as width bytes long. Comparing
// lengths first keeps "ab" from matching "abc".
bool P_PolicyShmNameEquals(const char* a, const char* b, size_t width)
{
    const size_t la = strnlen(a, width);
    const size_t lb = strnlen(b, width);
    return la == lb && memcmp(a, b, la) == 0;
}

int P_ExportKeyFromSHM(const void* image, size_t imageSize, unsigned int index, unsigned int keyId,
                       stP_KEY* key, stP_RETURNINFO* msg)
{
    if (image == nullptr || key == nullptr)
    {
        P_cryptoSetMsg(msg, "Null input");
        return RC_INVALID_PARAMETER;
    }
    memset(key, 0, sizeof(*key));
    stP_POLICY_HEADER header;
    if (!P_PolicyShmCopy(image, imageSize, 0, &header, sizeof(header)))
    {
        P_cryptoSetMsg(msg, "Invalid policy image");
        return RC_INVALID_FORMAT;
    }
    if (index >= header.m_ui4DataElementCount ||
        !P_PolicyShmRecordsInBounds(imageSize, header.m_ui4DataElementOffset, header.m_ui4DataElementCount,
                                    sizeof(stP_DATAELEMENT_KEY)))
    {
        P_cryptoSetMsg(msg, "No such data element key");
        return RC_NOT_FOUND;
    }
    stP_DATAELEMENT_KEY element;
    P_PolicyShmCopy(image, imageSize,
                    uint64_t(header.m_ui4DataElementOffset) + uint64_t(index) * sizeof(element), &element,
                    sizeof(element));

    // The element's own key is the default; key id 0, or an image of version 1 or lower, keeps it.
    const unsigned char* wrapped = element.m_abWrappedKey;
    uint32_t wrappedLength = element.m_ui4KeyLength;
    uint32_t wrappedCapacity = sizeof(element.m_abWrappedKey);
    stP_KEYID_KEY keyRecord;
    if (header.m_ui4Version > 1 && keyId != 0)
    {
        if (!P_PolicyShmRecordsInBounds(imageSize, header.m_ui4KeyIdKeyOffset, header.m_ui4KeyIdKeyCount,
                                        sizeof(stP_KEYID_KEY)))
        {
            P_cryptoSetMsg(msg, "Invalid policy image");
            return RC_INVALID_FORMAT;
        }
        bool found = false;
        // The loop stops before another copy once a match is found, so keyRecord still holds the
        // matching record afterwards.
        for (uint32_t i = 0; i < header.m_ui4KeyIdKeyCount && !found; ++i)
        {
            P_PolicyShmCopy(image, imageSize,
                            uint64_t(header.m_ui4KeyIdKeyOffset) + uint64_t(i) * sizeof(keyRecord),
                            &keyRecord, sizeof(keyRecord));
            found = keyRecord.m_ui4KeyId == keyId &&
                    P_PolicyShmNameEquals(keyRecord.m_szDataElementName, element.m_szName,
                                          P_DATAELEMENT_NAME_SIZE);
        }
        if (!found)
        {
            P_cryptoSetMsg(msg, "No such data element key");
            return RC_NOT_FOUND;
        }
        wrapped = keyRecord.m_abWrappedKey;
        wrappedLength = keyRecord.m_ui4KeyLength;
        wrappedCapacity = sizeof(keyRecord.m_abWrappedKey);
    }
    // These settings come from the data element even when the key bytes come from a key id record.
    key->m_eAlgorithm = static_cast<eP_CRYPTO_ALGORITHM>(element.m_i4Algorithm);
    key->m_ePaddingType = static_cast<eP_PADDING_TYPE>(element.m_ui1PaddingType);
    key->m_eIvType = static_cast<eP_IV_TYPE>(element.m_ui1IvType);
    key->m_eChecksumType = static_cast<eP_CHECKSUM_TYPE>(element.m_ui1ChecksumType);
    // The length is read from the image, so it is held against the array that wrapped points into
    // before being used.
    if (wrappedLength > wrappedCapacity)
    {
        P_cryptoSetMsg(msg, "Invalid key data");
        return RC_INVALID_FORMAT;
    }
    key->m_key.m_ui4Length = P_BLOB_MAX;
    int rc =
        P_UnscrambleWrappedKey(wrapped, wrappedLength, key->m_key.m_abData, &key->m_key.m_ui4Length, msg);
    // Must follow the unscrambling, since wrapped points into one of these two. A plain memset of
    // locals about to go out of scope could be optimised away.
    OPENSSL_cleanse(&keyRecord, sizeof(keyRecord));
    OPENSSL_cleanse(&element, sizeof(element));
    return rc;
}

/*
 * Finds one format-preserving encryption property record by name in a policy image, and holds a
 * few byte and alphabet helpers that stand apart from that search. The search copies the header,
 * checks that the whole table lies inside the image, then copies out one record at a time and
 * compares its name. The caller's struct is filled from that local copy, so the name that matched
 * and the fields handed over come from the same read.
 */
#include "pfpeutil.h"

#include <cstring>

#include "creturncode.h"
#include "palphabet.h"
#include "pcryptoutil.h"

namespace
{

// Where a text sits inside stP_FPE_PROP and how many bytes it has, so that one loop can copy texts
// of different widths.
struct stTextField
{
    size_t offset;
    size_t width;
};

// The texts of the record that are copied; the IV name (252) is not.
constexpr stTextField kTextFields[] = {
    {offsetof(stP_FPE_PROP, m_szName), sizeof(stP_FPE_PROP::m_szName)},
    {offsetof(stP_FPE_PROP, m_szMode), sizeof(stP_FPE_PROP::m_szMode)},
    {offsetof(stP_FPE_PROP, m_szPlaintextAlphabet), sizeof(stP_FPE_PROP::m_szPlaintextAlphabet)},
    {offsetof(stP_FPE_PROP, m_szPlainEncoding), sizeof(stP_FPE_PROP::m_szPlainEncoding)},
    {offsetof(stP_FPE_PROP, m_szCiphertextAlphabet), sizeof(stP_FPE_PROP::m_szCiphertextAlphabet)},
    {offsetof(stP_FPE_PROP, m_szCipherEncoding), sizeof(stP_FPE_PROP::m_szCipherEncoding)},
    {offsetof(stP_FPE_PROP, m_szSplNumHandlingType), sizeof(stP_FPE_PROP::m_szSplNumHandlingType)},
    {offsetof(stP_FPE_PROP, m_szTweakMode), sizeof(stP_FPE_PROP::m_szTweakMode)},
    {offsetof(stP_FPE_PROP, m_szKeyMode), sizeof(stP_FPE_PROP::m_szKeyMode)},
};

// Needs *to zeroed beforehand: at most width - 1 bytes of a text are copied and no terminator is
// written, so the ending zero is the one already there. A field filled to its last byte therefore
// loses that byte.
void copyProp(const stP_FPE_PROP& from, stP_FPE_PROP* to)
{
    to->m_ui4Id = from.m_ui4Id;
    to->m_i4Algorithm = from.m_i4Algorithm;
    to->m_ui4FromLeft = from.m_ui4FromLeft;
    to->m_ui4FromRight = from.m_ui4FromRight;
    to->m_ui4MaxMessageLength = from.m_ui4MaxMessageLength;
    to->m_ui4MinInputLength = from.m_ui4MinInputLength;
    to->m_ui4Word24 = from.m_ui4Word24;
    to->m_ui4ValueIdentification = from.m_ui4ValueIdentification;
    to->m_ui4ValueIdentificationPos = from.m_ui4ValueIdentificationPos;
    to->m_ui4AllowShortInput = from.m_ui4AllowShortInput;
    to->m_ui4Word44 = from.m_ui4Word44;
    to->m_ui1AllowSeparators = from.m_ui1AllowSeparators;
    to->m_ui1Rounds = from.m_ui1Rounds;
    to->m_ui1LengthPreserving = from.m_ui1LengthPreserving;
    const char* src = reinterpret_cast<const char*>(&from);
    char* dst = reinterpret_cast<char*>(to);
    for (const stTextField& f : kTextFields)
    {
        // The share is outside input: a text without its zero is cut to the field.
        memcpy(dst + f.offset, src + f.offset, strnlen(src + f.offset, f.width - 1));
    }
}

} // namespace

int P_ExportFPEPropFromSHM(const void* image, size_t imageSize, const char* name, stP_FPE_PROP* prop,
                           stP_RETURNINFO* msg)
{
    if (image == nullptr || name == nullptr || prop == nullptr)
    {
        P_cryptoSetMsg(msg, "Null input");
        return RC_INVALID_PARAMETER;
    }
    // Done before the image is looked at, so the later error returns leave a zeroed record, not
    // old contents.
    memset(prop, 0, sizeof(*prop));
    stP_POLICY_HEADER header;
    if (!P_PolicyShmCopy(image, imageSize, 0, &header, sizeof(header)))
    {
        P_cryptoSetMsg(msg, "Invalid policy image");
        return RC_INVALID_FORMAT;
    }
    if (header.m_ui4Version < 2)
    {
        return RC_FAILED;
    }
    if (!P_PolicyShmRecordsInBounds(imageSize, header.m_ui4FpePropOffset, header.m_ui4FpePropCount,
                                    sizeof(stP_FPE_PROP)))
    {
        P_cryptoSetMsg(msg, "Invalid policy image");
        return RC_INVALID_FORMAT;
    }
    const size_t nameLength = strlen(name);
    stP_FPE_PROP record;
    // The bounds check above covers every record of the table, which is why the result of each
    // copy is not tested. If two records share a name, the first one wins.
    for (uint32_t i = 0; i < header.m_ui4FpePropCount; ++i)
    {
        P_PolicyShmCopy(image, imageSize, uint64_t(header.m_ui4FpePropOffset) + uint64_t(i) * sizeof(record),
                        &record, sizeof(record));
        // The comparison looks at no more than the field's width, so without the length test a
        // longer name could match a record on its first bytes alone.
        if (nameLength < sizeof(record.m_szName) &&
            P_PolicyShmNameEquals(record.m_szName, name, sizeof(record.m_szName)))
        {
            copyProp(record, prop);
            return RC_SUCCESS;
        }
    }
    P_cryptoSetMsg(msg, "No such fpe element");
    return RC_NOT_FOUND;
}

int P_Reverse(unsigned char* buffer, unsigned int length)
{
    if (buffer == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    // j is one past the right-hand byte, so length 0 needs no special case and nothing is
    // subtracted from it. With length 5, bytes 0 and 4 swap, then 1 and 3; at i = 2, j = 3 the
    // loop ends and the middle byte stays.
    for (unsigned int i = 0, j = length; i + 1 < j; ++i, --j)
    {
        const unsigned char t = buffer[i];
        buffer[i] = buffer[j - 1];
        buffer[j - 1] = t;
    }
    return RC_SUCCESS;
}

int P_nxor(const unsigned char* a, const unsigned char* b, unsigned char* out, unsigned int length)
{
    if (a == nullptr || b == nullptr || out == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    // Each byte is read before the same position is written, which is what lets out be one of the
    // inputs.
    for (unsigned int i = 0; i < length; ++i)
    {
        out[i] = a[i] ^ b[i];
    }
    return RC_SUCCESS;
}

int setFPEAlphabet(unsigned char* inputMap, unsigned char* outputMap, unsigned int* radix)
{
    if (inputMap == nullptr || outputMap == nullptr || radix == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    // The map size passed on is a constant, not the caller's, so both buffers must hold at least
    // P_ALPHABET_MAP_SIZE bytes.
    if (*radix == 10)
    {
        return P_alphabetNumeric(inputMap, outputMap, P_ALPHABET_MAP_SIZE, radix);
    }
    if (*radix == 62)
    {
        return P_alphabetAlphaNumeric(inputMap, outputMap, P_ALPHABET_MAP_SIZE, radix);
    }
    return static_cast<int>(*radix);
}

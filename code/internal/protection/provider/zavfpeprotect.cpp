#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "cfpeblockcipher.h"
#include "pcryptoctx.h"
#include "pdigits.h"
#include "pff1.h"
#include "ppolicybuilder.h"
#include "preturninfo.h"
#include "ptokeniv.h"
#include "ptokenhelper.h"
#include "ptokenvalueidentification.h"
#include "punicode.h"
#include "pzavlog.h"
#include "zavaudit.h"
#include "zavcontextpool.h"
#include "zavfpe.h"
#include "zavkeycontext.h"
#include "zavprotect.h"
#include "zavtempcache.h"

namespace
{

constexpr unsigned int kEncAscii = 1;
constexpr unsigned int kEncUtf8 = 2;
constexpr unsigned int kEncUtf16Le = 4;
constexpr unsigned int kEncUtf16Be = 5;
constexpr unsigned int kIvCodebookEntries = 1000;
constexpr unsigned int kMaxIv = 256;
constexpr unsigned int kFpeSlotData = 1; // the slot data kind of this branch

bool BigEndianHost()
{
    const uint16_t probe = 1;
    unsigned char first = 0;
    std::memcpy(&first, &probe, 1);
    return first == 0;
}

int Fail(stZAV_ACTION_RESULT* result, unsigned int code, const char* text, char* message, int rc)
{
    result->m_ui4LogReturnCode = code;
    P_setInfoMessage(text, message);
    return rc;
}

bool Field(const char* field, size_t width, const char* text)
{
    const size_t n = std::strlen(text);
    return n < width && std::memcmp(field, text, n + 1) == 0;
}

void Swap16(unsigned char* data, unsigned int length)
{
    for (unsigned int i = 0; i + 1 < length; i += 2)
        std::swap(data[i], data[i + 1]);
}

// What the FF1 branch copies out of the policy share under one unit, so
// the transform never reads a share that a publication may be rewriting.
struct stFpePolicy
{
    stP_FPE_PROP m_prop;
    std::vector<int16_t> m_index;  // numeral of each code point, -1 outside
    std::vector<uint16_t> m_list;  // code points by numeral; its size is the radix
    bool m_bAsciiAllowed = false;
    uint32_t m_ui4IvRounds = 0;
    std::vector<uint32_t> m_ivEntries; // at most 1,000
    unsigned int m_ui4EmptyMode = 0;
};

bool Read32(const void* image, size_t size, uint64_t offset, uint32_t* value)
{
    return P_PolicyShmCopy(image, size, offset, value, sizeof(*value));
}

// 1, or the failure with its log code and text (the call ends with 0).
int LoadAlphabet(const stZAV_PROVIDER* provider, stFpePolicy* policy, char* message)
{
    const void* image = provider->m_pPolicyShare;
    const size_t size = ZavPolicyImageSize(provider);
    const auto* header = static_cast<const stP_POLICY_HEADER*>(image);
    for (uint32_t i = 0; i < header->m_ui4CustomFormatCount; ++i)
    {
        stP_CUSTOMFORMAT_RECORD record;
        const uint64_t at = uint64_t(header->m_ui4CustomFormatOffset) + uint64_t(i) * P_CUSTOMFORMAT_RECORD_SIZE;
        if (!P_PolicyShmCopy(image, size, at, &record, sizeof(record)))
            break;
        record.m_szLabel[sizeof(record.m_szLabel) - 1] = '\0';
        if (std::strncmp(record.m_szLabel, policy->m_prop.m_szPlaintextAlphabet, sizeof(record.m_szLabel)) != 0)
            continue;
        const uint64_t section = header->m_ui4CustomFormatOffset;
        uint32_t spans = 0;
        uint32_t count = 0;
        if (record.m_ui4IndexOffset < 4 || record.m_ui4ListOffset < 4 ||
            !Read32(image, size, section + record.m_ui4IndexOffset - 4, &spans) ||
            !Read32(image, size, section + record.m_ui4ListOffset - 4, &count) || spans == 0 || spans > 65536 ||
            count < 2 || count > 65536)
            break;
        policy->m_index.assign(spans, -1);
        policy->m_list.assign(count, 0);
        if (!P_PolicyShmCopy(image, size, section + record.m_ui4IndexOffset, policy->m_index.data(), 2ull * spans) ||
            !P_PolicyShmCopy(image, size, section + record.m_ui4ListOffset, policy->m_list.data(), 2ull * count))
            break;
        // A numeral outside the list would index past it.
        for (int16_t& numeral : policy->m_index)
            if (numeral >= static_cast<int32_t>(count) || numeral < -1)
                numeral = -1;
        policy->m_bAsciiAllowed = record.m_ui4AsciiAllowed == 1;
        return 1;
    }
    P_setInfoMessage("Failed to load Custom Format from Shmem", message);
    return 0;
}

void LoadIvCodebook(const stZAV_PROVIDER* provider, stFpePolicy* policy)
{
    const void* image = provider->m_pPolicyShare;
    const size_t size = ZavPolicyImageSize(provider);
    const auto* header = static_cast<const stP_POLICY_HEADER*>(image);
    uint32_t count = 0;
    if (!Read32(image, size, header->m_ui4FpeIvCodebookOffset, &policy->m_ui4IvRounds) ||
        !Read32(image, size, uint64_t(header->m_ui4FpeIvCodebookOffset) + 4, &count))
        return;
    count = std::min(count, kIvCodebookEntries);
    policy->m_ivEntries.assign(count, 0);
    if (count != 0 &&
        !P_PolicyShmCopy(image, size, uint64_t(header->m_ui4FpeIvCodebookOffset) + 8, policy->m_ivEntries.data(),
                         4ull * count))
        policy->m_ivEntries.clear();
}

struct stFpeCall
{
    stZAV_HELD_LOCKS* m_pHeld;
    stZAV_REQUEST* m_pRequest;
    stZAV_TEMP_CACHE* m_pTemp;
    stZAV_ACTION_RESULT* m_pResult;
    char* m_pMessage;
    const stFpePolicy* m_pPolicy;
    bool m_bEncrypt;
    bool m_bCard;
    unsigned int m_ui4Encoding;
    bool m_bSingleByte;
    const unsigned char* m_pTweak;
    unsigned int m_ui4TweakLength;
    std::vector<unsigned char> m_ivNumerals; // tokenized external IV, as numerals of the alphabet
    // Another key id's context, made on first need (most calls never need it).
    bool m_bLocalUsed = false;
    stZAV_KEY_CONTEXT m_local;
};

// Work areas of the values, kept by the thread so that neither a value nor
// a call allocates them again; wiped at the end of every call.
struct stFpeWork
{
    std::vector<unsigned char> m_value;
    std::vector<uint16_t> m_numerals;
    std::vector<unsigned char> m_middle;
    stZAV_FPE_STRIP m_strip;
    stZAV_FPE_VALUE m_assembled;
};

thread_local stFpeWork t_work;

// The whole room, not only the current size: a shorter value after a longer
// one leaves the longer one's tail past the size.
template <typename T>
void WipeContents(std::vector<T>& v)
{
    if (v.capacity() != 0)
        ZavWipe(v.data(), v.capacity() * sizeof(T));
}

// The clear values and their parts do not stay in the thread's areas.
struct CWorkWipe
{
    ~CWorkWipe()
    {
        WipeContents(t_work.m_value);
        WipeContents(t_work.m_numerals);
        WipeContents(t_work.m_middle);
        WipeContents(t_work.m_strip.m_kept);
        WipeContents(t_work.m_strip.m_removed);
        WipeContents(t_work.m_strip.m_marker);
        WipeContents(t_work.m_assembled.m_data);
    }
};

// The positions of the kept part that the IV and the cipher act on: a card's
// card-type digit (bit 4) and check digit (bit 1) stay out.
void CardSpan(const stFpeCall& call, unsigned int n, unsigned int* first, unsigned int* count)
{
    *first = 0;
    *count = n;
    if (!call.m_bCard)
        return;
    const unsigned int options = call.m_pPolicy->m_prop.m_ui4ValueIdentification;
    if ((options & P_VALUE_ID_CARD_TYPE) != 0 && *count > 0)
    {
        *first = 1;
        --*count;
    }
    if ((options & P_VALUE_ID_LUHN) != 0 && *count > 0)
        --*count;
}

// Converts the value into the working form. 1, or the item's failure.
int ToWorkingForm(stFpeCall& call, const unsigned char* data, unsigned int length, std::vector<unsigned char>& work)
{
    char scratch[P_RETURNINFO_SIZE];
    scratch[0] = '\0';
    const bool host16Be = BigEndianHost();
    const unsigned int enc = call.m_ui4Encoding;
    if (call.m_bCard)
    {
        if (enc == kEncAscii || enc == kEncUtf8)
        {
            work.assign(data, data + length);
            return 1;
        }
        std::vector<unsigned char> units(data, data + length);
        if ((enc == kEncUtf16Be) != host16Be)
            Swap16(units.data(), length);
        work.assign(length + 4, 0);
        unsigned int produced = 0;
        const int rc = P_Utf16ToUtf8(units.data(), static_cast<int>(length), work.data(), &produced,
                                     static_cast<unsigned int>(work.size()), scratch);
        if (rc != 1 || produced * 2 != length)
            return Fail(call.m_pResult, ZAV_LRC_INPUT_INVALID, "Invalid input data for FPE creditcard",
                        call.m_pMessage, -43);
        work.resize(produced);
        return 1;
    }
    if (enc == kEncUtf8)
    {
        work.assign(2ull * length + 2, 0);
        unsigned int produced = 0;
        const int rc = P_Utf8ToUtf16(data, static_cast<int>(length), work.data(), &produced,
                                     static_cast<unsigned int>(work.size()), scratch);
        if (rc != 1)
            return Fail(call.m_pResult, ZAV_LRC_INPUT_INVALID,
                        rc == -58 ? "Invalid character is encountered." : "Invalid input data", call.m_pMessage, -43);
        work.resize(produced);
        return 1;
    }
    work.assign(data, data + length);
    if (enc == kEncUtf16Le || enc == kEncUtf16Be)
    {
        if (length % 2 != 0)
            return Fail(call.m_pResult, ZAV_LRC_INPUT_INVALID, "Invalid input data", call.m_pMessage, -43);
        if ((enc == kEncUtf16Be) != host16Be)
            Swap16(work.data(), length);
    }
    return 1;
}

// Writes the finished working-form value in the request's encoding.
int FromWorkingForm(stFpeCall& call, const unsigned char* value, unsigned int length, unsigned char* out,
                    unsigned int capacity, unsigned int* produced)
{
    const char* small = "Output buffer is too small";
    const bool host16Be = BigEndianHost();
    const unsigned int enc = call.m_ui4Encoding;
    char scratch[P_RETURNINFO_SIZE];
    scratch[0] = '\0';
    if (enc == kEncAscii || (call.m_bCard && enc == kEncUtf8))
    {
        if (length > capacity)
            return Fail(call.m_pResult, ZAV_LRC_BUFFER_TOO_SMALL, small, call.m_pMessage, -16);
        std::memcpy(out, value, length);
        *produced = length;
        return 1;
    }
    if (call.m_bCard)
    {
        if (2ull * length > capacity)
            return Fail(call.m_pResult, ZAV_LRC_BUFFER_TOO_SMALL, small, call.m_pMessage, -16);
        for (unsigned int i = 0; i < length; ++i)
        {
            out[2 * i] = enc == kEncUtf16Be ? 0 : value[i];
            out[2 * i + 1] = enc == kEncUtf16Be ? value[i] : 0;
        }
        *produced = 2 * length;
        return 1;
    }
    if (enc == kEncUtf8)
    {
        unsigned int needed = 0;
        std::vector<unsigned char> room(3ull * length + 4);
        const int rc = P_Utf16ToUtf8(value, static_cast<int>(length), room.data(), &needed,
                                     static_cast<unsigned int>(room.size()), scratch);
        if (rc != 1)
            return Fail(call.m_pResult, ZAV_LRC_INPUT_INVALID, "Invalid input data", call.m_pMessage, -43);
        if (needed > capacity)
            return Fail(call.m_pResult, ZAV_LRC_BUFFER_TOO_SMALL, small, call.m_pMessage, -16);
        std::memcpy(out, room.data(), needed);
        *produced = needed;
        return 1;
    }
    if (length > capacity)
        return Fail(call.m_pResult, ZAV_LRC_BUFFER_TOO_SMALL, small, call.m_pMessage, -16);
    std::memcpy(out, value, length);
    if ((enc == kEncUtf16Be) != host16Be)
        Swap16(out, length);
    *produced = length;
    return 1;
}

// Kept characters to numerals and back, in the working form.
bool ToNumerals(const stFpeCall& call, const std::vector<unsigned char>& kept, unsigned int keptLength,
                std::vector<uint16_t>& numerals)
{
    const std::vector<int16_t>& index = call.m_pPolicy->m_index;
    const unsigned int n = call.m_bSingleByte ? keptLength : keptLength / 2;
    numerals.resize(n);
    // Raw pointers and sizes: stores through the vectors' references would
    // make every step reload them.
    const int16_t* table = index.data();
    const size_t size = index.size();
    const unsigned char* from = kept.data();
    uint16_t* to = numerals.data();
    const bool single = call.m_bSingleByte;
    for (unsigned int i = 0; i < n; ++i)
    {
        uint16_t code = 0;
        if (single)
            code = from[i];
        else
            std::memcpy(&code, from + 2 * i, 2);
        if (code >= size || table[code] < 0)
            return false;
        to[i] = static_cast<uint16_t>(table[code]);
    }
    return true;
}

void FromNumerals(const stFpeCall& call, const std::vector<uint16_t>& numerals, std::vector<unsigned char>& kept)
{
    const uint16_t* list = call.m_pPolicy->m_list.data();
    const uint16_t* from = numerals.data();
    const size_t n = numerals.size();
    unsigned char* to = kept.data();
    const bool single = call.m_bSingleByte;
    for (size_t i = 0; i < n; ++i)
    {
        const uint16_t code = list[from[i]];
        if (single)
            to[i] = static_cast<unsigned char>(code & 0xFF);
        else
            std::memcpy(to + 2 * i, &code, 2);
    }
}

// Mixes the tokenized IV into (direction 1) or out of the numerals of the
// span, modulo the radix of the alphabet itself.
int IvOperation(const stFpeCall& call, std::vector<uint16_t>& numerals, unsigned char direction)
{
    if (call.m_ivNumerals.empty())
        return 1;
    unsigned int first = 0, n = 0;
    CardSpan(call, static_cast<unsigned int>(numerals.size()), &first, &n);
    if (n == 0)
        return 1;
    std::vector<unsigned char> digits(n), result(n);
    for (unsigned int i = 0; i < n; ++i)
        digits[i] = static_cast<unsigned char>(numerals[first + i]);
    const unsigned int radix = static_cast<unsigned int>(call.m_pPolicy->m_list.size());
    const unsigned int m = static_cast<unsigned int>(call.m_ivNumerals.size());
    const int rc = direction == 1 ? P_modmAdd(digits.data(), n, call.m_ivNumerals.data(), m, radix, result.data())
                                  : P_modmSub(digits.data(), n, call.m_ivNumerals.data(), m, radix, result.data());
    if (rc != 1)
        return rc;
    for (unsigned int i = 0; i < n; ++i)
        numerals[first + i] = result[i];
    return 1;
}

int Ff1(stFpeCall& call, stZAV_KEY_CONTEXT& work, stZAV_KEY_CONTEXT* owner, uint16_t* numerals,
        unsigned int count)
{
    const stP_FPE_PROP& prop = call.m_pPolicy->m_prop;
    const auto algorithm = static_cast<eP_CRYPTO_ALGORITHM>(prop.m_i4Algorithm);
    // The key under the properties' algorithm for the length of the call:
    // the context is the call's own, and a copy would be one more place the
    // key bytes are written to and wiped from. The context gets its own
    // algorithm back before anything else reads it (the pool compares it).
    struct CAlgorithm
    {
        stP_KEY& m_key;
        const eP_CRYPTO_ALGORITHM m_eSaved;
        ~CAlgorithm() { m_key.m_eAlgorithm = m_eSaved; }
    } restore{work.m_key, work.m_key.m_eAlgorithm};
    work.m_key.m_eAlgorithm = algorithm;
    const stP_KEY& key = work.m_key;
    // The owner's keyed block cipher: one key schedule for all its values.
    CFpeBlockCipher::eCipher variant;
    const CFpeBlockCipher* cipher = nullptr;
    char cipherMessage[P_RETURNINFO_SIZE];
    cipherMessage[0] = '\0';
    if (owner != nullptr && CFpeBlockCipher::AesCipherFor(key.m_eAlgorithm, &variant))
        cipher = ZavBlockCipher(owner, variant, cipherMessage);
    stP_FF1_TWEAK tweak{call.m_ui4TweakLength, call.m_pTweak};
    uint32_t produced = 0;
    stP_FF1_PARAMS params{};
    params.m_pKey = &key;
    params.m_pTweak = call.m_ui4TweakLength != 0 ? &tweak : nullptr;
    params.m_ui4Rounds = prop.m_ui1Rounds;
    params.m_ui4Radix = static_cast<uint32_t>(call.m_pPolicy->m_list.size());
    params.m_ui4Count = count;
    params.m_pInput = numerals;
    params.m_pOutputCount = &produced;
    params.m_pOutput = numerals;
    stP_RETURNINFO info;
    info.m_szMessage[0] = '\0';
    const int rc = cipher != nullptr
                       ? (call.m_bEncrypt ? FF1Encrypt(&params, *cipher, &info) : FF1Decrypt(&params, *cipher, &info))
                       : (call.m_bEncrypt ? FF1Encrypt(&params, &info) : FF1Decrypt(&params, &info));
    if (rc != 1 && g_ui4TraceOn == 1)
        zavTraceRecord(6, rc, work.m_szDataElementName, info.m_szMessage);
    return rc;
}

int FinishFailure(stFpeCall& call, int rc)
{
    switch (rc)
    {
    case -43:
        return Fail(call.m_pResult, ZAV_LRC_INPUT_INVALID, "Invalid input data", call.m_pMessage, rc);
    case -202:
        return Fail(call.m_pResult, ZAV_LRC_INTEGRITY_FAILED, "Integrity check failed", call.m_pMessage, rc);
    case -16:
        return Fail(call.m_pResult, ZAV_LRC_BUFFER_TOO_SMALL, "Output buffer is too small ", call.m_pMessage, rc);
    default:
        return Fail(call.m_pResult, call.m_bEncrypt ? ZAV_LRC_PROTECT_FAILED : ZAV_LRC_UNPROTECT_FAILED,
                    "Crypto operation failed", call.m_pMessage, rc == 1 ? -1 : rc);
    }
}

// One non-null, non-empty value. 1 or the item's failure.
int ProtectValue(stFpeCall& call, const unsigned char* data, unsigned int length, stP_DATA_ITEM& out,
                 bool* inactive, bool* endCall)
{
    stZAV_ACTION_RESULT* result = call.m_pResult;
    const stP_FPE_PROP& prop = call.m_pPolicy->m_prop;
    const unsigned int keyIdFormat = GetKeyIDFormatFromTempCache(call.m_pTemp);
    const unsigned int currentKeyId = GetCurrentKeyIDFromTempCache(call.m_pTemp);
    *inactive = false;
    stFpeWork& areas = t_work; // once: each use of the name runs the thread-local wrapper
    unsigned int keyId = currentKeyId;
    if (!call.m_bEncrypt && keyIdFormat != 0)
    {
        stP_RETURNINFO info{};
        if (P_CiphertextGetKeyId(data, length, &keyId, &info) != 1)
            return Fail(result, ZAV_LRC_UNPROTECT_FAILED,
                        info.m_szMessage[0] != '\0' ? info.m_szMessage : "Invalid CT header format", call.m_pMessage,
                        -43);
        data += 2;
        length -= 2;
    }
    std::vector<unsigned char>& value = areas.m_value;
    value.clear();
    int rc = length == 0 ? 1 : ToWorkingForm(call, data, length, value);
    if (rc != 1)
        return rc;
    const unsigned int valueLength = static_cast<unsigned int>(value.size());

    // The current key is read where the call keeps it; only another key id
    // needs a context of its own.
    stZAV_KEY_CONTEXT work;
    struct Wipe
    {
        stZAV_KEY_CONTEXT* m_p = nullptr;
        ~Wipe()
        {
            if (m_p != nullptr)
                OPENSSL_cleanse(m_p, sizeof(*m_p));
        }
    } wipe;
    if (keyId != currentKeyId)
    {
        if (!call.m_bLocalUsed)
        {
            std::memset(&call.m_local, 0, sizeof(call.m_local));
            call.m_bLocalUsed = true;
        }
        std::memset(&work, 0, sizeof(work));
        wipe.m_p = &work;
        rc = ZavResolveKeyIdContext(call.m_pHeld, keyId, 0, call.m_pTemp, &call.m_local, &work, result,
                                    call.m_pMessage);
        if (rc != 1)
            return rc;
        *inactive = true;
    }
    stZAV_KEY_CONTEXT& source = keyId == currentKeyId ? call.m_pTemp->m_keyCtx : work;
    stZAV_KEY_CONTEXT* owner = keyId == currentKeyId ? &call.m_pTemp->m_keyCtx : &call.m_local;

    const int direction = call.m_bEncrypt ? 1 : 0;
    const int single = call.m_bSingleByte ? 1 : 0;
    if (call.m_bEncrypt && call.m_bCard && valueLength != 0 &&
        CheckValidCreditCard(1, static_cast<int>(prop.m_ui4ValueIdentification),
                             static_cast<int>(prop.m_ui4ValueIdentificationPos), value.data(), valueLength) != 1)
        return Fail(result, ZAV_LRC_INPUT_INVALID, "Invalid input for the creditcard FPE type", call.m_pMessage,
                    -43);

    result->m_ui4LogReturnCode = ZAV_LRC_ACCESS_GRANTED;
    // Fresh for each value; the vectors keep their room.
    stZAV_FPE_STRIP& strip = areas.m_strip;
    strip.m_kept.clear();
    strip.m_removed.clear();
    strip.m_marker.clear();
    strip.m_ui4KeptLength = strip.m_ui4MiddleLength = strip.m_ui4Left = strip.m_ui4Right = 0;
    rc = preProcessingFPE(&prop, direction, call.m_pPolicy->m_index.data(),
                          static_cast<unsigned int>(call.m_pPolicy->m_index.size()), value.data(), valueLength,
                          single, &strip, call.m_pMessage, result);
    const bool clearTooLong = uint64_t(strip.m_ui4Left) + strip.m_ui4Right > valueLength;
    const bool shortKept = rc != 1 && result->m_ui4LogReturnCode == ZAV_LRC_TOO_SHORT && !clearTooLong &&
                           strip.m_ui4KeptLength != 0;
    if (rc != 1 && !(shortKept && prop.m_ui4AllowShortInput == 1))
        return rc == 0 || rc == 1 ? -1 : rc;

    stZAV_FPE_VALUE& assembled = areas.m_assembled;
    assembled.m_data.clear();
    assembled.m_ui4Length = 0;
    bool transformed = false;
    if (rc == 1 && strip.m_ui4KeptLength != 0)
    {
        std::vector<uint16_t>& numerals = areas.m_numerals;
        if (!ToNumerals(call, strip.m_kept, strip.m_ui4KeptLength, numerals))
            return Fail(result, ZAV_LRC_INPUT_INVALID, "Invalid input data", call.m_pMessage, -43);
        if (call.m_bEncrypt && IvOperation(call, numerals, 1) != 1)
            return Fail(result, ZAV_LRC_INTERNAL, "Failed to apply the external IV", call.m_pMessage, -1);

        // Tweak: the caller's, or built from the clear parts.
        unsigned char tweak[256] = {};
        unsigned int tweakLength = 0;
        const bool extInput = Field(prop.m_szTweakMode, sizeof(prop.m_szTweakMode), "EXT_INPUT");
        if (!extInput && call.m_ui4TweakLength != 0)
        {
            tweakLength = call.m_ui4TweakLength;
        }
        const unsigned int middle = valueLength - strip.m_ui4Left - strip.m_ui4Right;
        if (middle > 1)
        {
            const int t = generateTweakFPE(&prop, value.data(), valueLength, single, strip.m_ui4Left, strip.m_ui4Right,
                                           BigEndianHost() ? 1 : 0, tweak, &tweakLength);
            if (t == -51)
                return Fail(result, ZAV_LRC_TWEAK_TOO_LONG, "Tweak input is too long", call.m_pMessage, t);
            if (t == -52)
                return Fail(result, ZAV_LRC_TWEAK_ACTION, "Unsupported tweak action for the specified fpe dataelement",
                            call.m_pMessage, t);
            if (t == -1)
                return Fail(result, ZAV_LRC_INPUT_LIMITS, "Input is null or not within allowed limits.",
                            call.m_pMessage, t);
            if (t != 1)
                return Fail(result, ZAV_LRC_UNSUPPORTED, "Tweak generation is failed", call.m_pMessage, -9);
        }
        const unsigned char* tweakBytes = extInput ? tweak : call.m_pTweak;
        (void)endCall;

        unsigned int first = 0, n = 0;
        CardSpan(call, static_cast<unsigned int>(numerals.size()), &first, &n);
        if (n != 0)
        {
            const unsigned char* savedTweak = call.m_pTweak;
            const unsigned int savedLength = call.m_ui4TweakLength;
            call.m_pTweak = tweakBytes;
            call.m_ui4TweakLength = tweakLength;
            // in place: input and output may be the same numerals
            rc = Ff1(call, source, owner, numerals.data() + first, n);
            call.m_pTweak = savedTweak;
            call.m_ui4TweakLength = savedLength;
            if (rc != 1)
                return FinishFailure(call, rc);
            if (call.m_bCard && (prop.m_ui4ValueIdentification & P_VALUE_ID_LUHN) != 0)
                numerals.back() = 0; // placeholder for the check digit the finishing sets
        }
        if (!call.m_bEncrypt && IvOperation(call, numerals, 0) != 1)
            return Fail(result, ZAV_LRC_INTERNAL, "Failed to remove the external IV", call.m_pMessage, -1);
        std::vector<unsigned char>& middleOut = areas.m_middle;
        middleOut.assign(strip.m_ui4KeptLength, 0);
        FromNumerals(call, numerals, middleOut);
        rc = postProcessingFPE(&prop, direction, value.data(), valueLength, single, &assembled, middleOut.data(),
                               strip.m_ui4KeptLength, &strip, call.m_pMessage, result);
        if (rc != 1)
            return FinishFailure(call, rc);
        transformed = true;
    }

    const unsigned int header = call.m_bEncrypt && keyIdFormat != 0 ? 2 : 0;
    if (out.m_pData == nullptr || out.m_ui4Capacity < header)
        return Fail(result, ZAV_LRC_BUFFER_TOO_SMALL, "Output buffer is too small", call.m_pMessage, -16);
    unsigned int produced = 0;
    if (!transformed)
    {
        // Nothing to transform: the value passes as it came.
        if (length > out.m_ui4Capacity - header)
            return Fail(result, ZAV_LRC_BUFFER_TOO_SMALL, "Output buffer is too small", call.m_pMessage, -16);
        std::memcpy(out.m_pData + header, data, length);
        produced = length;
    }
    else
    {
        rc = FromWorkingForm(call, assembled.m_data.data(), assembled.m_ui4Length, out.m_pData + header,
                             out.m_ui4Capacity - header, &produced);
        if (rc != 1)
            return rc;
    }
    if (header != 0)
    {
        stP_RETURNINFO info{};
        unsigned int written = 0;
        rc = P_CiphertextSetKeyId(CT_HEADER_INSERT_KEYID_V1, currentKeyId, out.m_pData, header, &written, &info);
        if (rc != 1)
            return Fail(result, ZAV_LRC_PROTECT_FAILED, info.m_szMessage, call.m_pMessage, rc);
    }
    out.m_ui4Length = produced + header;
    result->m_ui4LogReturnCode = call.m_bEncrypt ? ZAV_LRC_PROTECT_OK
                                                 : (*inactive ? ZAV_LRC_UNPROTECT_INACTIVE_KEY : ZAV_LRC_UNPROTECT_OK);
    return 1;
}

} // namespace

int protectDataFPE(stZAV_HELD_LOCKS* held, stZAV_REQUEST* request, const unsigned char* externalIv,
                   unsigned int externalIvLength, const unsigned char* externalTweak, unsigned int externalTweakLength,
                   stP_DATA_ITEM* input, int count, stP_DATA_ITEM* output, unsigned int* processed, int* failedIndex,
                   stZAV_ACTION_RESULT* result, stZAV_TEMP_CACHE* temp, char* message)
{
    if (held == nullptr || held->m_pProvider == nullptr || request == nullptr || result == nullptr ||
        processed == nullptr || failedIndex == nullptr || temp == nullptr)
        return -1;
    stZAV_PROVIDER* provider = held->m_pProvider;
    const bool encrypt = request->m_ui4Action == ZAV_ACTION_PROTECT;
    const char* name = request->m_szDataElementName;
    if (request->m_ui4Action == ZAV_ACTION_UNPROTECT && request->m_szOldDataElementName[0] != '\0')
        name = request->m_szOldDataElementName;
    char nameCopy[P_DATAELEMENT_NAME_SIZE] = {};
    std::memcpy(nameCopy, name, strnlen(name, P_DATAELEMENT_NAME_SIZE - 1));

    // The properties, alphabet and IV codebook are copied once per slot
    // (under a unit, on the slot's first FF1 call) and dropped with it.
    const unsigned int slot = temp->m_ui4CachePos;
    const uint32_t generation = ZavSlotGeneration(provider, slot);
    std::shared_ptr<const stFpePolicy> cached =
        std::static_pointer_cast<const stFpePolicy>(ZavGetSlotData(provider, slot, kFpeSlotData, nameCopy));
    if (cached == nullptr)
    {
        auto loaded = std::make_shared<stFpePolicy>();
        stFpePolicy& policy = *loaded;
        char unitMsg[P_RETURNINFO_SIZE] = {};
        int rc = ZavTakePolicyUnit(held, unitMsg);
        if (rc != 1)
            return Fail(result, ZAV_LRC_INTERNAL, "Failed to get policy semaphore", message, rc == 0 ? -12 : rc);
        rc = ZavPolicyImageSize(provider) >= sizeof(stP_POLICY_HEADER)
                 ? LoadFPEElementPropFromShmem(provider, &policy.m_prop, result, nameCopy, message)
                 : -12;
        if (rc == 1)
        {
            policy.m_ui4EmptyMode = static_cast<const stP_POLICY_HEADER*>(provider->m_pPolicyShare)->m_ui4EmptyStringMode;
            const stP_FPE_PROP& p = policy.m_prop;
            if (std::strncmp(p.m_szPlainEncoding, p.m_szCipherEncoding, sizeof(p.m_szPlainEncoding)) != 0 ||
                std::strncmp(p.m_szPlaintextAlphabet, p.m_szCiphertextAlphabet, sizeof(p.m_szPlaintextAlphabet)) != 0)
                rc = Fail(result, ZAV_LRC_UNSUPPORTED, "Unsupported DE properties", message, 0);
            else
                rc = LoadAlphabet(provider, &policy, message);
            if (rc == 1)
                LoadIvCodebook(provider, &policy);
        }
        ZavGivePolicyUnit(held, unitMsg);
        if (rc != 1)
        {
            // A mode without a transform is refused, never passed in clear.
            return rc == 0 ? 0 : rc;
        }
        ZavSetSlotData(provider, slot, generation, kFpeSlotData, nameCopy, loaded);
        cached = std::move(loaded);
    }
    const stFpePolicy& policy = *cached;
    ZavTakeSlotBlockCipher(provider, temp);
    const stP_FPE_PROP& prop = policy.m_prop;
    if (!Field(prop.m_szMode, sizeof(prop.m_szMode), "FF1"))
        return Fail(result, ZAV_LRC_UNSUPPORTED, "Unsupported algorithm or unsupported action for the specific data element.",
                    message, 0);

    stFpeCall call;
    call.m_pHeld = held;
    call.m_pRequest = request;
    call.m_pTemp = temp;
    call.m_pResult = result;
    call.m_pMessage = message;
    call.m_pPolicy = &policy;
    call.m_bEncrypt = encrypt;
    call.m_bCard = ZavIsCreditCardElement(&prop);
    call.m_pTweak = externalTweak;
    call.m_ui4TweakLength = externalTweak != nullptr ? externalTweakLength : 0;

    unsigned int encoding = request->m_ui4InputEncoding;
    if (encoding == 0)
    {
        const char* text = prop.m_szPlainEncoding;
        const size_t w = sizeof(prop.m_szPlainEncoding);
        encoding = Field(text, w, "ASCII")      ? kEncAscii
                   : Field(text, w, "UTF-8")    ? kEncUtf8
                   : Field(text, w, "UTF-16LE") ? kEncUtf16Le
                   : Field(text, w, "UTF-16BE") ? kEncUtf16Be
                                                : 0u;
        if (encoding == 0)
        {
            P_setInfoMessage("Invalid Input encoding", message);
            return -1;
        }
    }
    if (encoding == kEncAscii && !policy.m_bAsciiAllowed)
        return Fail(result, 49, "Unsupported input encoding for the specific data element.", message, 0);
    result->m_ui4OutputEncoding = encoding;
    call.m_ui4Encoding = encoding;
    call.m_bSingleByte = encoding == kEncAscii || call.m_bCard;

    if (externalIv != nullptr)
    {
        if (externalIvLength == 0)
            return Fail(result, ZAV_LRC_INPUT_LIMITS, "The IV value is too short", message, -43);
        if (externalIvLength > kMaxIv)
            return Fail(result, ZAV_LRC_INPUT_LIMITS, "The IV value is too long", message, -43);
        if (encoding != kEncAscii)
            return Fail(result, ZAV_LRC_UNSUPPORTED, "IV is not supported with used encoding", message, -9);
        const unsigned int radix = static_cast<unsigned int>(policy.m_list.size());
        if (radix > 256 || policy.m_ivEntries.empty())
            return Fail(result, ZAV_LRC_INTERNAL, "IV is not supported with used alphabet", message, -8);
        unsigned char table[256];
        std::memset(table, 0xFF, sizeof(table));
        unsigned char reverse[256];
        std::memset(reverse, 0xFF, sizeof(reverse));
        for (unsigned int i = 0; i < radix; ++i)
        {
            table[i] = static_cast<unsigned char>(policy.m_list[i] & 0xFF);
            reverse[table[i]] = static_cast<unsigned char>(i);
        }
        stTOKENELEMENT_PROPERTIES params;
        std::memset(&params, 0, sizeof(params));
        unsigned int type = 0;
        if (radix == 10)
            type = call.m_bCard ? P_TOKEN_CREDITCARD : P_TOKEN_NUMERIC;
        else if (radix == 52)
            type = P_TOKEN_ALPHABETIC;
        else if (radix == 62)
            type = P_TOKEN_ALPHANUMERIC;
        params.m_ui4TokenType = type;
        params.m_ui4TokenRounds = policy.m_ui4IvRounds;
        if (call.m_bCard)
        {
            params.m_i4ValueIdentification = static_cast<int32_t>(prop.m_ui4ValueIdentification);
            params.m_i4ValueIdentificationPos = static_cast<int32_t>(prop.m_ui4ValueIdentificationPos);
        }
        params.m_ui4Base = radix;
        std::vector<unsigned char> iv(externalIv, externalIv + externalIvLength);
        iv.push_back(0);
        // The driver only reads the book; the slot's copy stays as it is.
        STP_TOKENCODEBOOK book{static_cast<uint32_t>(policy.m_ivEntries.size()), 3,
                               const_cast<uint32_t*>(policy.m_ivEntries.data())};
        stTOKEN_CODEBOOK_SET set{1, &book};
        stTOKEN_BUFFER tokenized{};
        stP_RETURNINFO info{};
        const int rc = P_tokenExternalIvTokenization(&params, iv.data(), externalIvLength, &set, table, &tokenized,
                                                     &info);
        bool ok = rc == 1;
        for (unsigned int i = 0; ok && i < tokenized.m_ui4Length; ++i)
        {
            const unsigned char numeral = reverse[tokenized.m_pData[i]];
            ok = numeral != 0xFF;
            call.m_ivNumerals.push_back(numeral);
        }
        P_tokenFreeBuffer(&tokenized);
        if (!ok || call.m_ivNumerals.empty())
            return Fail(result, ZAV_LRC_INTERNAL, "Failed to tokenize the external IV", message, -8);
    }

    const unsigned int success = encrypt ? ZAV_LRC_PROTECT_OK : ZAV_LRC_UNPROTECT_OK;
    const CWorkWipe wipeWork;
    int last = 1;
    bool endCall = false;
    for (int j = 0; j < count; ++j)
    {
        const stP_DATA_ITEM& in = input[j];
        stP_DATA_ITEM& out = output[j];
        result->m_ui4LogReturnCode = ZAV_LRC_ACCESS_GRANTED;
        out.m_ui4Length = 0;
        const bool nullish = in.m_ui1IsNull == 1 || in.m_ui1IsNull > 1 || in.m_ui4Length == 0;
        if (nullish)
        {
            out.m_ui1IsNull = in.m_ui1IsNull == 1 || in.m_pData == nullptr || policy.m_ui4EmptyMode == 0 ? 1 : 0;
            if (in.m_ui1IsNull > 1)
                out.m_ui1IsNull = policy.m_ui4EmptyMode == 0 ? 1 : 0;
            out.m_i4LogReturnCode = static_cast<int32_t>(success);
            if (!(in.m_ui4Length == 0 && in.m_pData == nullptr && in.m_ui1IsNull == 0))
                result->m_ui4LogReturnCode = success;
            continue;
        }
        if (externalTweak != nullptr && externalTweakLength != 0 &&
            Field(prop.m_szTweakMode, sizeof(prop.m_szTweakMode), "EXT_INPUT"))
        {
            if (call.m_bLocalUsed)
                ZavReleaseLocalContext(&call.m_local);
            return Fail(result, ZAV_LRC_TWEAK_ACTION, "Unsupported tweak action for the specified fpe dataelement",
                        message, -52);
        }
        bool inactive = false;
        const int rc = ProtectValue(call, in.m_pData, in.m_ui4Length, out, &inactive, &endCall);
        last = rc;
        if (rc == 1)
        {
            out.m_ui1IsNull = 0;
            out.m_i4LogReturnCode = static_cast<int32_t>(success);
            continue;
        }
        *failedIndex = j;
        // Whatever a failed value left in the buffer does not stay there.
        if (out.m_pData != nullptr && out.m_ui4Capacity != 0)
            OPENSSL_cleanse(out.m_pData, out.m_ui4Capacity);
        out.m_ui4Length = 0;
        out.m_ui1IsNull = 1;
        out.m_i4LogReturnCode = static_cast<int32_t>(result->m_ui4LogReturnCode);
        *failedIndex = -1;
    }
    *processed = static_cast<unsigned int>(count);
    if (call.m_bLocalUsed)
        ZavReleaseLocalContext(&call.m_local);
    return last;
}

#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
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
#include "zavfpeprotect.h"
#include "zavkeycontext.h"
#include "zavprotect.h"
#include "zavtempcache.h"

using namespace zavfpeprotect;

namespace
{

// The thread's work area for the values of a call: the numerals, a copy of
// the working form and the reassembled value of one value at a time. It
// keeps its room from call to call; the prefix that the call's values wrote
// is wiped at the end of the call.
struct stFpeWork
{
    std::vector<uint16_t> m_area; // 16-bit entries: the numerals lie at its start
    size_t m_used = 0;            // bytes from the start written since the last wipe

    unsigned char* Bytes() { return reinterpret_cast<unsigned char*>(m_area.data()); }
    // Room for bytes; a larger area only after the old one is wiped.
    void Reserve(size_t bytes)
    {
        if (m_area.size() * 2 >= bytes)
            return;
        Wipe();
        std::vector<uint16_t> larger((bytes + 1) / 2);
        m_area.swap(larger);
    }
    void Written(size_t end) { m_used = std::max(m_used, end); }
    void Wipe()
    {
        ZavWipe(m_area.data(), m_used);
        m_used = 0;
    }
};

thread_local stFpeWork t_work;

// The clear values and their parts do not stay in the thread's area.
struct CWorkWipe
{
    stFpeWork& m_work;
    ~CWorkWipe() { m_work.Wipe(); }
};

bool AllAscii(const unsigned char* data, unsigned int length)
{
    uint64_t high = 0;
    unsigned int i = 0;
    for (; i + 8 <= length; i += 8)
    {
        uint64_t word;
        std::memcpy(&word, data + i, 8);
        high |= word;
    }
    for (; i < length; ++i)
        high |= data[i];
    return (high & 0x8080808080808080ull) == 0;
}

bool Apart(const unsigned char* a, size_t aLength, const unsigned char* b, size_t bLength)
{
    const auto x = reinterpret_cast<uintptr_t>(a);
    const auto y = reinterpret_cast<uintptr_t>(b);
    return x + aLength <= y || y + bLength <= x;
}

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

// Mixes the tokenized IV into (direction 1) or out of the numerals of the
// span, modulo the radix of the alphabet itself.
int IvOperation(const stFpeCall& call, uint16_t* numerals, unsigned int count, unsigned char direction)
{
    if (call.m_ivNumerals.empty())
        return 1;
    unsigned int first = 0, n = 0;
    CardSpan(call, count, &first, &n);
    if (n == 0)
        return 1;
    std::vector<unsigned char> digits(n), result(n);
    for (unsigned int i = 0; i < n; ++i)
        digits[i] = static_cast<unsigned char>(numerals[first + i]);
    const unsigned int radix = static_cast<unsigned int>(call.m_pPolicy->m_list.size());
    const unsigned int m = static_cast<unsigned int>(call.m_ivNumerals.size());
    const int rc = direction == 1 ? P_modmAdd(digits.data(), n, call.m_ivNumerals.data(), m, radix, result.data())
                                  : P_modmSub(digits.data(), n, call.m_ivNumerals.data(), m, radix, result.data());
    if (rc == 1)
        for (unsigned int i = 0; i < n; ++i)
            numerals[first + i] = result[i];
    // They held numerals of the clear value.
    ZavWipe(digits.data(), n);
    ZavWipe(result.data(), n);
    return rc;
}

// prepared: a cipher keyed with work's key, or null for owner's. In line
// in both paths, as it was in the one.
[[gnu::always_inline]] inline int Ff1(stFpeCall& call, stZAV_KEY_CONTEXT& work, stZAV_KEY_CONTEXT* owner,
                                      CFpeBlockCipher* prepared, uint16_t* numerals, unsigned int count)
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
    CFpeBlockCipher* cipher = prepared;
    if (cipher == nullptr && owner != nullptr && call.m_pPolicy->m_bAes)
    {
        char cipherMessage[P_RETURNINFO_SIZE];
        cipherMessage[0] = '\0';
        cipher = ZavBlockCipher(owner, call.m_pPolicy->m_eCipher, cipherMessage);
    }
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
    // The cipher is of the properties' variant (asked for or compared), so
    // a key with the settings checked at the copy passes the check again.
    const stFpePolicy& policy = *call.m_pPolicy;
    const bool checked = cipher != nullptr && policy.m_bKeyChecked && key.m_eIvType == policy.m_eCheckedIv &&
                         key.m_eChecksumType == policy.m_eCheckedChecksum &&
                         key.m_ePaddingType == policy.m_eCheckedPadding &&
                         key.m_key.m_ui4Length == policy.m_ui4CheckedLength;
    int rc = 0;
    if (checked)
        rc = call.m_bEncrypt ? FF1EncryptCheckedKey(&params, *cipher, &info)
                             : FF1DecryptCheckedKey(&params, *cipher, &info);
    else if (cipher != nullptr)
        rc = call.m_bEncrypt ? FF1Encrypt(&params, *cipher, &info) : FF1Decrypt(&params, *cipher, &info);
    else
        rc = call.m_bEncrypt ? FF1Encrypt(&params, &info) : FF1Decrypt(&params, &info);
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

// The end of a value that was transformed or passed: the key id header,
// the length and the log code.
[[gnu::always_inline]] inline int Finish(stFpeCall& call, stP_DATA_ITEM& out, unsigned int produced,
                                         unsigned int header, unsigned int keyId, bool inactive)
{
    if (header != 0)
    {
        stP_RETURNINFO info{};
        unsigned int written = 0;
        const int rc = P_CiphertextSetKeyId(CT_HEADER_INSERT_KEYID_V1, keyId, out.m_pData, header, &written, &info);
        if (rc != 1)
            return Fail(call.m_pResult, ZAV_LRC_PROTECT_FAILED, info.m_szMessage, call.m_pMessage, rc);
    }
    out.m_ui4Length = produced + header;
    call.m_pResult->m_ui4LogReturnCode =
        call.m_bEncrypt ? ZAV_LRC_PROTECT_OK : (inactive ? ZAV_LRC_UNPROTECT_INACTIVE_KEY : ZAV_LRC_UNPROTECT_OK);
    return 1;
}

// A value of single bytes all in the alphabet, of a length the rules
// allow, under the current key, into an output apart from it with the room:
// its numerals straight from the byte table and back through the list, as
// the general path maps them when nothing is stripped or kept clear. false
// in *taken: the general path serves the value (and gives any refusal).
int PlainValue(stFpeCall& call, stFpeWork& areas, stZAV_KEY_CONTEXT& source, stZAV_KEY_CONTEXT* owner,
               CFpeBlockCipher* prepared, const unsigned char* data, unsigned int length, stP_DATA_ITEM& out,
               unsigned int header, bool* taken)
{
    *taken = false;
    const stFpePolicy& policy = *call.m_pPolicy;
    const stP_FPE_PROP& prop = policy.m_prop;
    if (!call.m_bSingleByte || !validateMaxLengthFF1(length, prop.m_ui4MaxMessageLength) ||
        !validateMinLengthFF1(length, prop.m_ui4MinInputLength) || out.m_pData == nullptr ||
        out.m_ui4Capacity < header || out.m_ui4Capacity - header < length ||
        !Apart(out.m_pData, out.m_ui4Capacity, data, length))
        return 1;
    areas.Reserve(2ull * length);
    uint16_t* numerals = areas.m_area.data();
    const int16_t* table = policy.m_bytes.data();
    stZAV_FPE_STRIP run;
    run.m_ui4RunFirst = policy.m_ui4RunFirst;
    run.m_ui4RunCount = policy.m_ui4RunCount;
    unsigned int i = ZavRunNumerals(&run, data, length, numerals);
    for (; i < length; ++i)
    {
        const int numeral = table[data[i]];
        if (numeral < 0)
            break;
        numerals[i] = static_cast<uint16_t>(numeral);
    }
    areas.Written(2ull * i);
    if (i != length)
        return 1;
    *taken = true;
    call.m_pResult->m_ui4LogReturnCode = ZAV_LRC_ACCESS_GRANTED;
    const int rc = Ff1(call, source, owner, prepared, numerals, length);
    if (rc != 1)
        return FinishFailure(call, rc);
    const uint16_t* list = policy.m_list.data();
    unsigned char* to = out.m_pData + header;
    for (unsigned int i = ZavRunBytes(&run, numerals, length, to); i < length; ++i)
        to[i] = static_cast<unsigned char>(list[numerals[i]] & 0xFF);
    return 1;
}

// One non-null, non-empty value. 1 or the item's failure.
int ProtectValue(stFpeCall& call, stFpeWork& areas, const unsigned char* data, unsigned int length, stP_DATA_ITEM& out,
                 bool* inactive)
{
    stZAV_ACTION_RESULT* result = call.m_pResult;
    const stFpePolicy& policy = *call.m_pPolicy;
    const stP_FPE_PROP& prop = policy.m_prop;
    const unsigned int keyIdFormat = GetKeyIDFormatFromTempCache(call.m_pTemp);
    const unsigned int currentKeyId = GetCurrentKeyIDFromTempCache(call.m_pTemp);
    *inactive = false;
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
    const unsigned int header = call.m_bEncrypt && keyIdFormat != 0 ? 2 : 0;
    if (call.m_bPlain && keyId == currentKeyId)
    {
        bool taken = false;
        const int rc = PlainValue(call, areas, call.m_pTemp->m_keyCtx, &call.m_pTemp->m_keyCtx, call.m_pKeyCipher,
                                  data, length, out, header, &taken);
        if (taken)
            return rc == 1 ? Finish(call, out, length, header, currentKeyId, false) : rc;
    }
    const stFpeLayout layout = Layout(call, length);
    areas.Reserve(layout.m_end);
    unsigned char* area = areas.Bytes();
    const unsigned char* value = data;
    unsigned int valueLength = 0;
    if (length != 0)
    {
        const int rc = ToWorkingForm(call, data, length, layout, area + layout.m_at, &value, &valueLength);
        if (value != data)
            areas.Written(layout.m_at + layout.m_copy);
        if (rc != 1)
            return rc;
    }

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
    int rc = 1;
    if (keyId != currentKeyId)
    {
        if (!call.m_bLocalUsed)
        {
            std::memset(&call.m_local, 0, sizeof(call.m_local));
            call.m_bLocalUsed = true;
        }
        std::memset(&work, 0, sizeof(work));
        wipe.m_p = &work;
        rc =
            ZavResolveKeyIdContext(call.m_pHeld, keyId, 0, call.m_pTemp, &call.m_local, &work, result, call.m_pMessage);
        if (rc != 1)
            return rc;
        *inactive = true;
    }
    stZAV_KEY_CONTEXT& source = keyId == currentKeyId ? call.m_pTemp->m_keyCtx : work;
    stZAV_KEY_CONTEXT* owner = keyId == currentKeyId ? &call.m_pTemp->m_keyCtx : &call.m_local;
    CFpeBlockCipher* prepared = keyId == currentKeyId ? call.m_pKeyCipher : nullptr;

    const int direction = call.m_bEncrypt ? 1 : 0;
    const int single = call.m_bSingleByte ? 1 : 0;
    if (call.m_bEncrypt && call.m_bCard && valueLength != 0 &&
        CheckValidCreditCard(1, static_cast<int>(prop.m_ui4ValueIdentification),
                             static_cast<int>(prop.m_ui4ValueIdentificationPos), value, valueLength) != 1)
        return Fail(result, ZAV_LRC_INPUT_INVALID, "Invalid input for the creditcard FPE type", call.m_pMessage, -43);

    result->m_ui4LogReturnCode = ZAV_LRC_ACCESS_GRANTED;
    stZAV_FPE_STRIP strip;
    strip.m_pNumerals = areas.m_area.data();
    strip.m_ui4NumeralRoom = static_cast<unsigned int>(std::min<size_t>(layout.m_room, 0xFFFFFFFFu));
    if (single == 1)
    {
        strip.m_ui4RunFirst = policy.m_ui4RunFirst;
        strip.m_ui4RunCount = policy.m_ui4RunCount;
    }
    const std::vector<int16_t>& index = single == 1 ? policy.m_bytes : policy.m_index;
    const int16_t* table = index.data();
    const auto tableLength = static_cast<unsigned int>(index.size());
    // Only a card's unprotect writes to the value, and a card's value is
    // always the copy.
    rc = preProcessingFPE(&prop, direction, table, tableLength, const_cast<unsigned char*>(value), valueLength, single,
                          &strip, call.m_pMessage, result);
    areas.Written(2ull * strip.m_ui4Numerals);
    const bool clearTooLong = uint64_t(strip.m_ui4Left) + strip.m_ui4Right > valueLength;
    const bool shortKept =
        rc != 1 && result->m_ui4LogReturnCode == ZAV_LRC_TOO_SHORT && !clearTooLong && strip.m_ui4KeptLength != 0;
    if (rc != 1 && !(shortKept && prop.m_ui4AllowShortInput == 1))
        return rc == 0 || rc == 1 ? -1 : rc;

    // Bytes that go out as they are are put together in the output itself
    // when it has the room and lies apart from the value.
    const bool direct = BytesOut(call) && out.m_pData != nullptr && out.m_ui4Capacity >= header &&
                        out.m_ui4Capacity - header >= layout.m_room &&
                        Apart(out.m_pData, out.m_ui4Capacity, value, valueLength);
    unsigned char* assembled = direct ? out.m_pData + header : area + layout.m_assembled;
    unsigned int assembledLength = 0;
    bool transformed = false;
    if (rc == 1 && strip.m_ui4KeptLength != 0)
    {
        uint16_t* numerals = strip.m_pNumerals;
        const unsigned int count = strip.m_ui4Numerals;
        if (call.m_bEncrypt && !call.m_ivNumerals.empty() && IvOperation(call, numerals, count, 1) != 1)
            return Fail(result, ZAV_LRC_INTERNAL, "Failed to apply the external IV", call.m_pMessage, -1);

        // Tweak: the caller's, or built from the clear parts.
        unsigned char tweak[256];
        tweak[0] = 0;
        unsigned int tweakLength = policy.m_iTweakMode == kTweakInput ? 0 : call.m_ui4TweakLength;
        const unsigned int middle = valueLength - strip.m_ui4Left - strip.m_ui4Right;
        if (middle > 1)
        {
            int t = 0;
            if (policy.m_iTweakMode == kTweakApi)
                t = tweakLength > 256 ? -51 : 1;
            else if (policy.m_iTweakMode == kTweakInput)
                t = generateTweakFPE(&prop, value, valueLength, single, strip.m_ui4Left, strip.m_ui4Right,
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
        const unsigned char* tweakBytes = policy.m_iTweakMode == kTweakInput ? tweak : call.m_pTweak;

        unsigned int first = 0, n = 0;
        CardSpan(call, count, &first, &n);
        if (n != 0)
        {
            const unsigned char* savedTweak = call.m_pTweak;
            const unsigned int savedLength = call.m_ui4TweakLength;
            call.m_pTweak = tweakBytes;
            call.m_ui4TweakLength = tweakLength;
            // in place: input and output may be the same numerals
            rc = Ff1(call, source, owner, prepared, numerals + first, n);
            call.m_pTweak = savedTweak;
            call.m_ui4TweakLength = savedLength;
            if (rc != 1)
                return FinishFailure(call, rc);
            if (call.m_bCard && (prop.m_ui4ValueIdentification & P_VALUE_ID_LUHN) != 0)
                numerals[count - 1] = 0; // placeholder for the check digit the finishing sets
        }
        if (!call.m_bEncrypt && !call.m_ivNumerals.empty() && IvOperation(call, numerals, count, 0) != 1)
            return Fail(result, ZAV_LRC_INTERNAL, "Failed to remove the external IV", call.m_pMessage, -1);
        rc = postProcessingFPE(&prop, direction, value, valueLength, single, table, tableLength, policy.m_list.data(),
                               &strip, assembled,
                               static_cast<unsigned int>(std::min<size_t>(layout.m_room, 0xFFFFFFFFu)),
                               &assembledLength, call.m_pMessage, result);
        if (!direct)
            areas.Written(layout.m_assembled + assembledLength);
        if (rc != 1)
            return FinishFailure(call, rc);
        transformed = true;
    }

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
    else if (direct)
    {
        produced = assembledLength;
    }
    else
    {
        unsigned char* room = area + layout.m_utf8;
        rc = FromWorkingForm(call, assembled, assembledLength, room, layout.m_end - layout.m_utf8, out.m_pData + header,
                             out.m_ui4Capacity - header, &produced);
        if (layout.m_end != layout.m_utf8)
            areas.Written(layout.m_end);
        if (rc != 1)
            return rc;
    }
    return Finish(call, out, produced, header, currentKeyId, *inactive);
}

// Keeps the settings of key when they pass FF1's key check under the
// properties' algorithm (only the settings and the length are read).
void CheckKeySettings(const stP_KEY& key, stFpePolicy* policy)
{
    stP_KEY settings;
    std::memset(&settings, 0, sizeof(settings));
    settings.m_eAlgorithm = static_cast<eP_CRYPTO_ALGORITHM>(policy->m_prop.m_i4Algorithm);
    settings.m_eIvType = key.m_eIvType;
    settings.m_eChecksumType = key.m_eChecksumType;
    settings.m_ePaddingType = key.m_ePaddingType;
    settings.m_key.m_ui4Length = key.m_key.m_ui4Length;
    stP_RETURNINFO info{};
    if (FF1CheckKey(&settings, &info) != 1)
        return;
    policy->m_bKeyChecked = true;
    policy->m_eCheckedIv = key.m_eIvType;
    policy->m_eCheckedChecksum = key.m_eChecksumType;
    policy->m_eCheckedPadding = key.m_ePaddingType;
    policy->m_ui4CheckedLength = key.m_key.m_ui4Length;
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
    // Either name is a whole field of the request, as the look-up reads it.
    const bool old = request->m_ui4Action == ZAV_ACTION_UNPROTECT && request->m_szOldDataElementName[0] != '\0';
    const char (&name)[P_DATAELEMENT_NAME_SIZE] = old ? request->m_szOldDataElementName : request->m_szDataElementName;

    // The properties, alphabet and IV codebook are copied once per slot
    // (under a unit, on the slot's first FF1 call) and dropped with it.
    const unsigned int slot = temp->m_ui4CachePos;
    // Borrowed from the thread's own reference when it has one: nothing
    // below asks for slot data again, so it stays valid to the end.
    const void* data = ZavPeekSlotData(provider, slot, kFpeSlotData, name);
    std::shared_ptr<const void> kept;
    if (data == nullptr)
        kept = ZavGetSlotData(provider, slot, kFpeSlotData, name);
    if (data == nullptr && kept == nullptr)
    {
        // Loaded and kept under the name up to its terminator or its 55th byte.
        char nameCopy[P_DATAELEMENT_NAME_SIZE] = {};
        std::memcpy(nameCopy, name, strnlen(name, P_DATAELEMENT_NAME_SIZE - 1));
        // Read before the share is: data of a slot dropped meanwhile is not kept.
        const uint32_t generation = ZavSlotGeneration(provider, slot);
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
            policy.m_ui4EmptyMode =
                static_cast<const stP_POLICY_HEADER*>(provider->m_pPolicyShare)->m_ui4EmptyStringMode;
            const stP_FPE_PROP& p = policy.m_prop;
            if (std::strncmp(p.m_szPlainEncoding, p.m_szCipherEncoding, sizeof(p.m_szPlainEncoding)) != 0 ||
                std::strncmp(p.m_szPlaintextAlphabet, p.m_szCiphertextAlphabet, sizeof(p.m_szPlaintextAlphabet)) != 0)
                rc = Fail(result, ZAV_LRC_UNSUPPORTED, "Unsupported DE properties", message, 0);
            else
                rc = LoadAlphabet(provider, &policy, message);
            if (rc == 1)
            {
                LoadIvCodebook(provider, &policy);
                policy.m_bCard = ZavIsCreditCardElement(&p);
                policy.m_bAes =
                    CFpeBlockCipher::AesCipherFor(static_cast<eP_CRYPTO_ALGORITHM>(p.m_i4Algorithm), &policy.m_eCipher);
                policy.m_iTweakMode = Field(p.m_szTweakMode, sizeof(p.m_szTweakMode), "EXT_API")     ? kTweakApi
                                      : Field(p.m_szTweakMode, sizeof(p.m_szTweakMode), "EXT_INPUT") ? kTweakInput
                                                                                                     : kTweakOther;
                policy.m_bPlain = !policy.m_bCard && policy.m_iTweakMode == kTweakApi && p.m_ui4FromLeft == 0 &&
                                  p.m_ui4FromRight == 0 && policy.m_bytes.size() >= 256 &&
                                  Field(p.m_szMode, sizeof(p.m_szMode), "FF1");
                if (policy.m_bAes)
                    CheckKeySettings(temp->m_keyCtx.m_key, &policy);
            }
        }
        ZavGivePolicyUnit(held, unitMsg);
        if (rc != 1)
        {
            // A mode without a transform is refused, never passed in clear.
            return rc == 0 ? 0 : rc;
        }
        ZavSetSlotData(provider, slot, generation, kFpeSlotData, nameCopy, loaded);
        kept = std::move(loaded);
    }
    if (data == nullptr)
        data = kept.get();
    const stFpePolicy& policy = *static_cast<const stFpePolicy*>(data);
    // A cached call runs on the thread's own keyed cipher of the slot in
    // place; any other takes one from the pool.
    CFpeBlockCipher* keyCipher = policy.m_bAes ? ZavThreadSlotBlockCipher(provider, temp) : nullptr;
    if (keyCipher != nullptr && (keyCipher->BlockLength() == 0 || keyCipher->Cipher() != policy.m_eCipher))
    {
        ZavEndThreadSlotContext();
        keyCipher = nullptr;
    }
    struct CEndOwn
    {
        bool m_bOwn;
        ~CEndOwn()
        {
            if (m_bOwn)
                ZavEndThreadSlotContext();
        }
    } endOwn{keyCipher != nullptr};
    if (keyCipher == nullptr)
        ZavTakeSlotBlockCipher(provider, temp);
    const stP_FPE_PROP& prop = policy.m_prop;
    if (!Field(prop.m_szMode, sizeof(prop.m_szMode), "FF1"))
        return Fail(result, ZAV_LRC_UNSUPPORTED,
                    "Unsupported algorithm or unsupported action for the specific data element.", message, 0);

    stFpeCall call;
    call.m_pHeld = held;
    call.m_pRequest = request;
    call.m_pTemp = temp;
    call.m_pResult = result;
    call.m_pMessage = message;
    call.m_pPolicy = &policy;
    call.m_bEncrypt = encrypt;
    call.m_bCard = policy.m_bCard;
    call.m_pKeyCipher = keyCipher;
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
        const int rc =
            P_tokenExternalIvTokenization(&params, iv.data(), externalIvLength, &set, table, &tokenized, &info);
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

    call.m_bPlain = policy.m_bPlain && call.m_ivNumerals.empty() && call.m_ui4TweakLength <= 256;

    // A UTF-8 value of ASCII bytes over an alphabet of ASCII characters is
    // its own single-byte form: no round trip through UTF-16. Not where the
    // two forms differ: a tweak made of the clear parts (two bytes a
    // character in UTF-16), or a length whose UTF-16 form passes the maximum.
    const bool utf8Ascii =
        encoding == kEncUtf8 && !call.m_bCard && policy.m_bListAscii && policy.m_iTweakMode == kTweakApi;
    const bool singleByte = call.m_bSingleByte;
    const unsigned int success = encrypt ? ZAV_LRC_PROTECT_OK : ZAV_LRC_UNPROTECT_OK;
    stFpeWork& areas = t_work; // once: each use of the name runs the thread-local wrapper
    const CWorkWipe wipeWork{areas};
    int last = 1;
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
        if (externalTweak != nullptr && externalTweakLength != 0 && policy.m_iTweakMode == kTweakInput)
        {
            if (call.m_bLocalUsed)
                ZavReleaseLocalContext(&call.m_local);
            return Fail(result, ZAV_LRC_TWEAK_ACTION, "Unsupported tweak action for the specified fpe dataelement",
                        message, -52);
        }
        bool inactive = false;
        if (utf8Ascii && 2ull * in.m_ui4Length <= prop.m_ui4MaxMessageLength && AllAscii(in.m_pData, in.m_ui4Length))
        {
            call.m_ui4Encoding = kEncAscii;
            call.m_bSingleByte = true;
        }
        const int rc = ProtectValue(call, areas, in.m_pData, in.m_ui4Length, out, &inactive);
        call.m_ui4Encoding = encoding;
        call.m_bSingleByte = singleByte;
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

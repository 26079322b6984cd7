#include "zavfpe.h"

#include <algorithm>
#include <cstring>

#include "palphabet.h"
#include "pfpeutil.h"
#include "pluhn.h"
#include "preturninfo.h"
#include "ptokenvalueidentification.h"
#include "zavaudit.h"
#include "zavkeycontext.h"

namespace
{

int Fail(stZAV_ACTION_RESULT* result, unsigned int code, const char* text, char* message, int rc)
{
    if (result != nullptr)
        result->m_ui4LogReturnCode = code;
    P_setInfoMessage(text, message);
    return rc;
}

bool ModeIs(const stP_FPE_PROP* prop, const char (&mode)[4])
{
    return std::memcmp(prop->m_szMode, mode, 4) == 0;
}

bool FieldIs(const char* field, size_t width, const char* text)
{
    const size_t n = std::strlen(text);
    return n < width && std::memcmp(field, text, n + 1) == 0;
}

uint16_t Unit(const unsigned char* p)
{
    uint16_t u = 0;
    std::memcpy(&u, p, 2);
    return u;
}

const char* kTooShort = "Data is too short to be protected/unprotected.";
const char* kTooLong = "Data is too long to be protected/unprotected.";

int CardFinish(int rc, stZAV_ACTION_RESULT* result, char* message)
{
    if (rc == 1)
        return 1;
    if (rc == -16)
        return Fail(result, ZAV_LRC_BUFFER_TOO_SMALL, "FPE value identification position is bigger than the data",
                    message, rc);
    if (rc == -1)
        return Fail(result, ZAV_LRC_INPUT_LIMITS, "Invalid parameter", message, rc);
    return rc;
}

} // namespace

bool ZavIsCreditCardElement(const stP_FPE_PROP* prop)
{
    return prop != nullptr && FieldIs(prop->m_szPlaintextAlphabet, sizeof(prop->m_szPlaintextAlphabet), "NUMERIC") &&
           FieldIs(prop->m_szSplNumHandlingType, sizeof(prop->m_szSplNumHandlingType), "CCN");
}

int LoadFPEElementPropFromShmem(stZAV_PROVIDER* provider, stP_FPE_PROP* prop, stZAV_ACTION_RESULT* result,
                                const char* dataElementName, char* message)
{
    if (provider == nullptr || prop == nullptr || result == nullptr || dataElementName == nullptr)
        return -1;
    stP_RETURNINFO info{};
    const int rc = P_ExportFPEPropFromSHM(provider->m_pPolicyShare, ZavPolicyImageSize(provider), dataElementName,
                                          prop, &info);
    if (rc == 1)
    {
        result->m_ui4LogReturnCode = ZAV_LRC_ACCESS_GRANTED;
        return 1;
    }
    result->m_ui4LogReturnCode = ZAV_LRC_DATAELEMENT_UNKNOWN;
    P_setInfoMessage(rc == -8 ? "Failed to load FPE prop - No such element" : "Failed to load FPE prop - Internal error",
                     message);
    // An image without FPE properties reads as 0: never a success.
    return rc == 1 ? 1 : (rc == 0 ? -8 : rc);
}

bool validateMaxLengthFF1(unsigned int length, unsigned int maximum)
{
    return length <= maximum;
}

bool validateMinLengthFF1(unsigned int length, unsigned int minimum)
{
    return length >= minimum;
}

bool validateMaxLengthFF3(unsigned int length, unsigned int maximum)
{
    return length <= maximum;
}

bool validateMinLengthFF3(unsigned int length, unsigned int minimum)
{
    return length >= minimum;
}

int validateInputLengthFF1(unsigned int length, int singleByte, unsigned int minimum, unsigned int maximum,
                           char* message, stZAV_ACTION_RESULT* result)
{
    if (!validateMaxLengthFF1(length, maximum))
        return Fail(result, ZAV_LRC_TOO_LONG, kTooLong, message, 0);
    const unsigned int characters = singleByte == 1 ? length : length / 2;
    if (!validateMinLengthFF1(characters, minimum))
        return Fail(result, ZAV_LRC_TOO_SHORT, kTooShort, message, 0);
    return 1;
}

int validateInputLengthFF3(unsigned int length, unsigned int minimum, unsigned int maximum, char* message,
                           stZAV_ACTION_RESULT* result)
{
    if (!validateMaxLengthFF3(length, maximum))
        return Fail(result, ZAV_LRC_TOO_LONG, kTooLong, message, 0);
    if (!validateMinLengthFF3(length, minimum))
        return Fail(result, ZAV_LRC_TOO_SHORT, kTooShort, message, 0);
    return 1;
}

int preProcessingFPE(const stP_FPE_PROP* prop, int direction, const int16_t* table, unsigned int tableLength,
                     unsigned char* value, unsigned int valueLength, int singleByte, stZAV_FPE_STRIP* strip,
                     char* message, stZAV_ACTION_RESULT* result)
{
    if (prop == nullptr || table == nullptr || value == nullptr || strip == nullptr || result == nullptr)
        return -1;
    // Emptied in place: the areas keep their room from value to value.
    strip->m_kept.clear();
    strip->m_removed.clear();
    strip->m_marker.clear();
    strip->m_ui4KeptLength = strip->m_ui4MiddleLength = strip->m_ui4Left = strip->m_ui4Right = 0;
    // Clear lengths in bytes; in UTF-16 a surrogate pair is one character.
    uint64_t left = 0;
    uint64_t right = 0;
    if (singleByte == 1)
    {
        left = prop->m_ui4FromLeft;
        right = prop->m_ui4FromRight;
    }
    else
    {
        for (unsigned int c = 0; c < prop->m_ui4FromLeft; ++c)
        {
            const bool pair = left + 2 <= valueLength && Unit(value + left) >= 0xD800 && Unit(value + left) <= 0xDB7F;
            left += pair ? 4 : 2;
        }
        for (unsigned int c = 0; c < prop->m_ui4FromRight; ++c)
        {
            const bool pair = right + 2 <= valueLength && Unit(value + valueLength - right - 2) >= 0xDC00 &&
                              Unit(value + valueLength - right - 2) <= 0xDFFF;
            right += pair ? 4 : 2;
        }
    }
    strip->m_ui4Left = static_cast<unsigned int>(std::min<uint64_t>(left, 0xFFFFFFFFu));
    strip->m_ui4Right = static_cast<unsigned int>(std::min<uint64_t>(right, 0xFFFFFFFFu));
    if (left + right > valueLength)
        return Fail(result, ZAV_LRC_TOO_SHORT, kTooShort, message, 0);
    const unsigned int middle = valueLength - strip->m_ui4Left - strip->m_ui4Right;
    if (middle == 0)
        return 1;
    if (!ModeIs(prop, "FF1") && !ModeIs(prop, "FF3"))
    {
        P_setInfoMessage("FF3 or FF1 mode is not found", message);
        return 0;
    }
    if (valueLength > prop->m_ui4MaxMessageLength)
        return Fail(result, ZAV_LRC_TOO_LONG, kTooLong, message, 0);

    const bool card = ZavIsCreditCardElement(prop);
    const int options = static_cast<int>(prop->m_ui4ValueIdentification);
    const int position = static_cast<int>(prop->m_ui4FromLeft + prop->m_ui4ValueIdentificationPos);
    if (card)
    {
        const auto dir = static_cast<unsigned char>(direction);
        int rc = CheckValidCreditCard(dir, options, position, value, valueLength);
        if (rc != 1)
            return Fail(result, ZAV_LRC_INPUT_INVALID, "Invalid input for the creditcard FPE type", message, rc);
        if ((options & P_VALUE_ID_INDICATOR) != 0 &&
            CheckAlphabeticIndicatorPosition(static_cast<int>(prop->m_ui4FromLeft),
                                             static_cast<int>(prop->m_ui4FromRight),
                                             static_cast<int>(prop->m_ui4ValueIdentificationPos), valueLength) != 1)
            return Fail(result, ZAV_LRC_INPUT_INVALID, "FPE value identification position is invalid", message, -43);
        if ((options & P_VALUE_ID_CARD_TYPE) != 0 && CheckCardTypeDigit(dir, value[0]) != 1)
            return Fail(result, ZAV_LRC_INPUT_INVALID,
                        direction == 1 ? "Card type must be valid input" : "Card type must be invalid input", message,
                        -43);
        if ((options & P_VALUE_ID_LUHN) != 0)
        {
            unsigned char digit = 0;
            const bool valid = CheckLuhn(value, valueLength, &digit) == 1;
            if (valid != (direction == 1))
                return Fail(result, ZAV_LRC_INPUT_INVALID,
                            direction == 1 ? "Luhn value must be valid" : "Luhn value must be invalid", message, -43);
        }
        if (direction == 0 && options != 0)
        {
            rc = CardFinish(MakeValidCreditCard(options, position, static_cast<int>(prop->m_ui4FromRight), value,
                                                valueLength),
                            result, message);
            if (rc != 1)
                return rc;
        }
    }

    strip->m_ui4MiddleLength = middle;
    strip->m_marker.assign(middle + 1, 0);
    strip->m_kept.assign(middle + 2, 0);
    strip->m_removed.assign(middle + 2, 0);
    int rc = 1;
    unsigned int kept = 0;
    if (singleByte == 1)
    {
        kept = middle + 1;
        rc = P_stripASCIICodepoints(value + left, middle, table, tableLength, strip->m_kept.data(), &kept,
                                    strip->m_removed.data(), strip->m_marker.data());
    }
    else
    {
        const unsigned int units = middle / 2;
        std::vector<uint16_t> in(units), out(units + 1), removed(units + 1);
        std::memcpy(in.data(), value + left, units * 2);
        kept = units + 1;
        rc = units == 0 ? -1
                        : P_stripUTF16Codepoints(in.data(), units, table, tableLength, out.data(), &kept,
                                                 removed.data(), strip->m_marker.data());
        if (rc == 1)
        {
            std::memcpy(strip->m_kept.data(), out.data(), kept * 2);
            std::memcpy(strip->m_removed.data(), removed.data(), units * 2);
            kept *= 2;
        }
    }
    if (rc != 1)
    {
        strip->m_ui4MiddleLength = 0;
        return rc;
    }
    strip->m_ui4KeptLength = kept;
    if (kept == 0)
    {
        strip->m_ui4MiddleLength = 0;
        return 1;
    }
    if (ModeIs(prop, "FF1"))
        return validateInputLengthFF1(kept, singleByte, prop->m_ui4MinInputLength, prop->m_ui4MaxMessageLength,
                                      message, result);
    return validateInputLengthFF3(kept, prop->m_ui4MinInputLength, prop->m_ui4MaxMessageLength, message, result);
}

int postProcessingFPE(const stP_FPE_PROP* prop, int direction, const unsigned char* value, unsigned int valueLength,
                      int singleByte, stZAV_FPE_VALUE* out, const unsigned char* middle, unsigned int middleLength,
                      const stZAV_FPE_STRIP* strip, char* message, stZAV_ACTION_RESULT* result)
{
    if (prop == nullptr || value == nullptr || out == nullptr || strip == nullptr || result == nullptr)
        return -1;
    unsigned int stripped = 0;
    for (char c : strip->m_marker)
        stripped += c == '1' ? 1 : 0;
    const size_t unit = singleByte == 1 ? 1 : 2;
    const size_t needed = strip->m_ui4Left + middleLength + strip->m_ui4Right + unit * (stripped + 1) + 1;
    if (out->m_data.size() < needed)
        out->m_data.assign(needed, 0);
    unsigned int length = 0;
    if (strip->m_ui4Left != 0)
    {
        std::memcpy(out->m_data.data(), value, strip->m_ui4Left);
        length = strip->m_ui4Left;
    }
    if (middleLength != 0)
    {
        int rc = 1;
        unsigned int produced = 0;
        if (stripped == 0 && (singleByte == 1 || middleLength >= 2))
        {
            // Nothing to put back between the characters: the middle as it is.
            produced = singleByte == 1 ? middleLength : middleLength / 2 * 2;
            std::memcpy(out->m_data.data() + length, middle, produced);
        }
        else if (singleByte == 1)
        {
            produced = static_cast<unsigned int>(out->m_data.size() - length);
            rc = P_unStripASCIICodepoints(middle, middleLength, out->m_data.data() + length, &produced,
                                          strip->m_removed.data(), strip->m_marker.data());
        }
        else
        {
            const unsigned int units = middleLength / 2;
            std::vector<uint16_t> in(units), removed(strip->m_removed.size() / 2 + 1), res(units + stripped + 1);
            std::memcpy(in.data(), middle, units * 2);
            std::memcpy(removed.data(), strip->m_removed.data(), (strip->m_removed.size() / 2) * 2);
            produced = static_cast<unsigned int>(res.size());
            rc = P_unStripUTF16Codepoints(in.data(), units, res.data(), &produced, removed.data(),
                                          strip->m_marker.data());
            if (rc == 1)
            {
                std::memcpy(out->m_data.data() + length, res.data(), produced * 2u);
                produced *= 2;
            }
        }
        if (rc != 1)
            return rc == -16 ? Fail(result, ZAV_LRC_BUFFER_TOO_SMALL, "Input or output buffer is too small.", message, rc)
                             : Fail(result, ZAV_LRC_INPUT_LIMITS, "Input is null or not within allowed limits.",
                                    message, rc);
        length += produced;
    }
    if (strip->m_ui4Right != 0)
    {
        std::memcpy(out->m_data.data() + length, value + valueLength - strip->m_ui4Right, strip->m_ui4Right);
        length += strip->m_ui4Right;
    }
    out->m_ui4Length = length;
    if (ZavIsCreditCardElement(prop))
    {
        const int options = static_cast<int>(prop->m_ui4ValueIdentification);
        const int position = static_cast<int>(prop->m_ui4FromLeft + prop->m_ui4ValueIdentificationPos);
        const int fromRight = static_cast<int>(prop->m_ui4FromRight);
        int rc = 1;
        if (direction == 1)
            rc = MakeInvalidCreditCard(options, position, fromRight, out->m_data.data(), length);
        else if (options != 0)
            rc = MakeValidCreditCard(options, position, fromRight, out->m_data.data(), length);
        return CardFinish(rc, result, message);
    }
    return 1;
}

int generateTweakFPE(const stP_FPE_PROP* prop, const unsigned char* value, unsigned int valueLength, int singleByte,
                     unsigned int left, unsigned int right, int bigEndianHost, unsigned char* tweak,
                     unsigned int* tweakLength)
{
    if (prop == nullptr || value == nullptr || tweak == nullptr || tweakLength == nullptr)
        return -1;
    if (!ModeIs(prop, "FF1"))
        return 1;
    if (FieldIs(prop->m_szTweakMode, sizeof(prop->m_szTweakMode), "EXT_API"))
        return *tweakLength > 256 ? -51 : 1;
    if (!FieldIs(prop->m_szTweakMode, sizeof(prop->m_szTweakMode), "EXT_INPUT"))
        return 0;
    if (tweak[0] != 0)
        return -52;
    if (left + right > valueLength)
        return -1;
    unsigned int n = 0;
    auto put = [&](const unsigned char* from, unsigned int length)
    {
        for (unsigned int i = 0; i < length && n < 256; ++i)
        {
            // UTF-16 on a little-endian host goes in big-endian order.
            const bool swap = singleByte != 1 && bigEndianHost == 0;
            tweak[n++] = swap ? from[i ^ 1u] : from[i];
        }
    };
    put(value, left);
    put(value + valueLength - right, right);
    *tweakLength = n;
    return 1;
}

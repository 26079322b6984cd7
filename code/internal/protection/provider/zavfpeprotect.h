#pragma once

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "cfpeblockcipher.h"
#include "ppolicyshm.h"
#include "preturninfo.h"
#include "zavrecords.h"
#include "zavtempcache.h"

// What the FF1 branch of the provider shares between its files: the policy
// it copies out of the share, the state of one call, and where a value's
// parts lie while it is converted to and from its working form.

namespace zavfpeprotect
{

constexpr unsigned int kEncAscii = 1;
constexpr unsigned int kEncUtf8 = 2;
constexpr unsigned int kEncUtf16Le = 4;
constexpr unsigned int kEncUtf16Be = 5;
constexpr unsigned int kIvCodebookEntries = 1000;
constexpr unsigned int kMaxIv = 256;
constexpr unsigned int kFpeSlotData = 1; // the slot data kind of this branch
// Tweak modes of the properties.
constexpr int kTweakApi = 0;   // the caller's tweak, if any
constexpr int kTweakInput = 1; // built from the clear parts of the value
constexpr int kTweakOther = 2; // no tweak can be made

inline bool BigEndianHost()
{
    const uint16_t probe = 1;
    unsigned char first = 0;
    std::memcpy(&first, &probe, 1);
    return first == 0;
}

inline int Fail(stZAV_ACTION_RESULT* result, unsigned int code, const char* text, char* message, int rc)
{
    result->m_ui4LogReturnCode = code;
    P_setInfoMessage(text, message);
    return rc;
}

inline bool Field(const char* field, size_t width, const char* text)
{
    const size_t n = std::strlen(text);
    return n < width && std::memcmp(field, text, n + 1) == 0;
}

inline void Swap16(unsigned char* data, unsigned int length)
{
    for (unsigned int i = 0; i + 1 < length; i += 2)
        std::swap(data[i], data[i + 1]);
}

// What the FF1 branch copies out of the policy share under one unit, so
// the transform never reads a share that a publication may be rewriting.
struct stFpePolicy
{
    stP_FPE_PROP m_prop;
    std::vector<int16_t> m_index; // numeral of each code point, -1 outside
    std::vector<int16_t> m_bytes; // the same for every byte value: the single-byte values' table
    std::vector<uint16_t> m_list; // code points by numeral; its size is the radix
    // m_bytes gives exactly the bytes m_ui4RunFirst, ... in order (see
    // stZAV_FPE_STRIP); count 0: it does not.
    unsigned int m_ui4RunFirst = 0;
    unsigned int m_ui4RunCount = 0;
    bool m_bListAscii = false; // every code point of the list is below 0x80
    bool m_bAsciiAllowed = false;
    uint32_t m_ui4IvRounds = 0;
    std::vector<uint32_t> m_ivEntries; // at most 1,000
    unsigned int m_ui4EmptyMode = 0;
    // Read off the properties once for the slot.
    bool m_bCard = false;
    int m_iTweakMode = 0; // kTweak*
    bool m_bAes = false; // the algorithm has an AES block cipher, m_eCipher
    CFpeBlockCipher::eCipher m_eCipher = CFpeBlockCipher::AES256;
    // Single-byte values may take the plain path: no card, no clear parts,
    // the caller's tweak, a table for every byte.
    bool m_bPlain = false;
    // The key settings that passed FF1's key check under the properties'
    // algorithm when the policy was copied: a call whose key has them skips
    // that check per value (the settings belong to the key, not the value).
    bool m_bKeyChecked = false;
    eP_IV_TYPE m_eCheckedIv = IV_NONE;
    eP_CHECKSUM_TYPE m_eCheckedChecksum = CHECKSUM_NONE;
    eP_PADDING_TYPE m_eCheckedPadding = PADDING_NONE;
    uint32_t m_ui4CheckedLength = 0;
};

// 1, or the failure with its log code and text (the call ends with 0).
int LoadAlphabet(const stZAV_PROVIDER* provider, stFpePolicy* policy, char* message);
// The IV codebook when the share has one; none (empty) otherwise.
void LoadIvCodebook(const stZAV_PROVIDER* provider, stFpePolicy* policy);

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
    CFpeBlockCipher* m_pKeyCipher = nullptr; // the thread's, keyed with the temp's key; null: the pool's
    bool m_bPlain = false; // the policy's plain path, and the call has no IV and a tweak the rules allow
    std::vector<unsigned char> m_ivNumerals; // tokenized external IV, as numerals of the alphabet
    // Another key id's context, made on first need (most calls never need it).
    bool m_bLocalUsed = false;
    stZAV_KEY_CONTEXT m_local;
};

// Where a value's parts go in the work area, in bytes: the numerals first
// (16-bit aligned), the copy of the working form (none when the value is
// used where it is), the reassembled value, and the UTF-8 output.
struct stFpeLayout
{
    size_t m_room = 0; // bytes the working form may take
    size_t m_copy = 0; // bytes of the work area the conversion writes
    size_t m_at = 0;   // the copy
    size_t m_assembled = 0;
    size_t m_utf8 = 0;
    size_t m_end = 0;
};

stFpeLayout Layout(const stFpeCall& call, unsigned int length);

// The working form is the output form: single bytes out as they are.
inline bool BytesOut(const stFpeCall& call)
{
    return call.m_ui4Encoding == kEncAscii || (call.m_bCard && call.m_ui4Encoding == kEncUtf8);
}

// The working form of the value: *value is data itself when nothing needs
// converting, else the copy at work. 1, or the item's failure.
int ToWorkingForm(stFpeCall& call, const unsigned char* data, unsigned int length, const stFpeLayout& layout,
                  unsigned char* work, const unsigned char** value, unsigned int* valueLength);

// Writes the finished working-form value in the request's encoding; room
// takes the UTF-8 form.
int FromWorkingForm(stFpeCall& call, const unsigned char* value, unsigned int length, unsigned char* room,
                    size_t roomSize, unsigned char* out, unsigned int capacity, unsigned int* produced);

} // namespace zavfpeprotect

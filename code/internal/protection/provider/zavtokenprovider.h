#pragma once

#include <cstddef>
#include <cstdint>

#include "ptokentypes.h"
#include "zavrecords.h"

// The link between the protection provider (and protector clients) and the
// codebook share, where policy management publishes every token element as
// a record followed by its codebooks. Codebook sets point into the attached
// share; nothing is copied, so every tokenization holds one unit of the
// codebook semaphore for its whole run.
//
// Every offset and count read from the share is checked against the attached
// size before it is followed; an image that does not hold together gives -43
// with "Invalid shared memory contents" (log return code 26).
//
// Messages of the zav* functions go to the token provider's message text
// (zavGetTokenProviderMessage); log return codes to the action result.

constexpr unsigned int ZAV_CODEBOOK_KEY_BASE = 789988;
constexpr unsigned int ZAV_CODEBOOK_SHM_SIZE = 0x18000000; // 402,653,184 bytes
constexpr int ZAV_CODEBOOK_SEMAPHORE_COUNT = 4000;
constexpr uint32_t ZAV_CODEBOOK_MAGIC = 0xC0DE0000;
constexpr uint32_t ZAV_CODEBOOK_VERSION = 2;
constexpr unsigned int ZAV_CODEBOOK_HEADER_SIZE = 16;
constexpr unsigned int ZAV_TOKEN_ELEMENT_NAME_SIZE = 56;
constexpr unsigned int ZAV_IV_CODEBOOK_ENTRIES = 1000;

// Header of the codebook share image.
struct stZAV_CODEBOOK_SHM_HEADER
{
    uint32_t m_ui4Magic; // ZAV_CODEBOOK_MAGIC
    uint32_t m_ui4Version;
    uint32_t m_ui4RecordCount;
    uint32_t m_ui4LastUpdated; // time stamp of the policy of the same deployment
};
static_assert(sizeof(stZAV_CODEBOOK_SHM_HEADER) == ZAV_CODEBOOK_HEADER_SIZE, "codebook header layout");

// One token element in the codebook share, host byte order. Offsets count
// from the start of the share. The data block at m_ui4DataOffset holds, per
// codebook, {n, n forward values, n, n inverse values} of 32-bit words.
struct stTOKENELEMENT_SHM_RECORD
{
    char m_szName[ZAV_TOKEN_ELEMENT_NAME_SIZE];
    uint32_t m_ui4CodebookCount;  // 56
    int32_t m_i4CharsFromLeft;    // 60
    int32_t m_i4CharsFromRight;   // 64
    uint32_t m_ui4DataOffset;     // 68
    uint32_t m_ui4EntryCount;     // 72
    uint32_t m_ui4Tokenizer;      // 76
    uint32_t m_ui4IvDataOffset;   // 80, 0 when the element has no IV element
    uint32_t m_ui4IvTokenFlag;    // 84, 1: this element is itself an IV element
    unsigned char m_abInputSet[256];  // 88
    unsigned char m_abOutputSet[256]; // 344
    uint32_t m_ui4TokenType;       // 600
    uint32_t m_ui4Base;            // 604, the radix of the element's alphabet
    uint32_t m_ui4MinInputLength;  // 608
    uint32_t m_ui4MaxInputLength;  // 612
    uint8_t m_ui1LengthPreserving; // 616
    uint8_t m_ui1AllowSeparators;  // 617
    uint8_t m_ui1IV;               // 618
    uint8_t m_ui1Reserved619;
    uint32_t m_ui4TokenRounds;             // 620
    int32_t m_i4ValueIdentification;       // 624
    int32_t m_i4ValueIdentificationPos;    // 628
    int32_t m_i4TokenizeTime;              // 632
    int32_t m_i4DistinguishableDate;       // 636
    int32_t m_i4DateInClear;               // 640
    int32_t m_i4IntegerSize;               // 644
    uint32_t m_ui4AllowShortToken;         // 648
};
static_assert(sizeof(stTOKENELEMENT_SHM_RECORD) == 652, "token element record layout");
static_assert(offsetof(stTOKENELEMENT_SHM_RECORD, m_abInputSet) == 88, "token element record layout");
static_assert(offsetof(stTOKENELEMENT_SHM_RECORD, m_ui4TokenType) == 600, "token element record layout");
static_assert(offsetof(stTOKENELEMENT_SHM_RECORD, m_ui1LengthPreserving) == 616, "token element record layout");
static_assert(offsetof(stTOKENELEMENT_SHM_RECORD, m_ui4TokenRounds) == 620, "token element record layout");
static_assert(offsetof(stTOKENELEMENT_SHM_RECORD, m_ui4AllowShortToken) == 648, "token element record layout");

// Key of the codebook share and its semaphore: communication id + 789988.
unsigned int zavCodebookShareKey(unsigned int communicationId);

// True when the token type takes the caller's data type (eZAV_DATATYPE):
// types 1-4, 7-9, 13-16: 0, 1; 5, 6, 10: 0, 1, 3; 11: 0, 2; 12: 0; 17: 0, 4.
bool zavTokenTypeAcceptsDataType(unsigned int tokenType, unsigned int dataType);

// The flat settings the tokenization functions take, from a share record.
void zavTokenRecordToProperties(const stTOKENELEMENT_SHM_RECORD* record, stTOKENELEMENT_PROPERTIES* properties);

// Copies the communication id of the provider's shares and the
// token-processing switch (header 616 of the policy image) into attributes.
// The caller holds a unit of the policy semaphore. 1 when the switch is 1;
// 0: -9 "Tokenization is disabled" (26); another value: -1 "Invalid
// tokenproc" (12); without a policy share -1 "Policy not available" (13).
int zavExtractTokenAttributes(const stZAV_PROVIDER* provider, stZAV_TOKEN_ATTRIBUTES* attributes,
                              stZAV_ACTION_RESULT* result, char* message);

// Resets the link (its lock excepted), keeps the attributes and, with the
// switch at 1, opens the codebook semaphore and attaches the share of key
// zavCodebookShareKey(communication id), ZAV_CODEBOOK_SHM_SIZE bytes. 1 with
// the open flag set; -1 "Invalid tokenproc"; else the failure of the open
// (semaphore or share), with nothing left open.
int zavOpenTokenProvider(const stZAV_TOKEN_ATTRIBUTES* attributes, stZAV_TOKEN_PROVIDER* provider,
                         char* message);
// The attaching steps alone, for a share of the given key and size.
int zavOpenTokenInternalProvider(stZAV_TOKEN_PROVIDER* provider, unsigned int key, unsigned int size,
                                 char* message);
// Closes the semaphore and detaches the share; 1 or the first failure; -1
// without a provider, or ("Invalid tokenproc") when the switch is not 1.
int zavCloseTokenProvider(stZAV_TOKEN_PROVIDER* provider);
int zavCloseTokenInternalProvider(stZAV_TOKEN_PROVIDER* provider);

// Tokenize / detokenize a batch of items with the named element, under one
// unit of the codebook semaphore taken and given back here. dataType is the
// caller's eZAV_DATATYPE; iv and ivLength the external IV or null and 0.
// Results as P_tokenCodebookTokenization, and: -1 "Invalid tokenproc" (12)
// when the switch is not 1; -11 when the codebook semaphore cannot be taken
// (the share was removed under the link: reopen and retry); the results of
// zavInternalTokenization.
int zavTokenize(stZAV_TOKEN_PROVIDER* provider, const char* tokenElement, const unsigned char* iv,
                unsigned int ivLength, unsigned int dataType, const stP_DATA_ITEM* input, unsigned int count,
                stP_DATA_ITEM* output, unsigned int* processed, int* errorIndex, stZAV_ACTION_RESULT* result);
int zavDetokenize(stZAV_TOKEN_PROVIDER* provider, const char* tokenElement, const unsigned char* iv,
                  unsigned int ivLength, unsigned int dataType, const stP_DATA_ITEM* input, unsigned int count,
                  stP_DATA_ITEM* output, unsigned int* processed, int* errorIndex,
                  stZAV_ACTION_RESULT* result);

// Finds the element and runs the driver over codebook sets that point into
// the share; the caller holds a codebook unit. Beyond the driver's results:
// -1 "Internal error" (12) without a share; 0 "No token elements available"
// (2); -9 "Invalid shared memory contents" / "Unsupported version" (26);
// -8 "No such token element" (2); -9 "Unsupported operation for that
// datatype" (26); -9 "Unsupported number of token rounds." (26); -43
// "Invalid shared memory contents" (26) for a record or table outside the
// share. On a failure before the driver runs every output item fails with
// the code.
int zavInternalTokenization(stZAV_TOKEN_PROVIDER* provider, unsigned char direction, const char* tokenElement,
                            const unsigned char* iv, unsigned int ivLength, unsigned int dataType,
                            const stP_DATA_ITEM* input, unsigned int count, stP_DATA_ITEM* output,
                            unsigned int* processed, int* errorIndex, stZAV_ACTION_RESULT* result);

// Copies the element's record out of the share after the header and bounds
// checks; an element with 0 token rounds is refused (-9, 26), since it would
// hand back the clear characters alone. Takes no semaphore unit itself.
int GetTokenProperties(stZAV_TOKEN_PROVIDER* provider, const char* tokenElement,
                       stTOKENELEMENT_SHM_RECORD* record, stZAV_ACTION_RESULT* result, char* message);

// The provider's view of an element's properties, for the data-type checks
// of the access decision: opens the link when needed (policy mutex, then a
// policy-semaphore unit), then reads the record under a codebook unit. 0
// "Policy not available" (13) without a policy share; 0 "Failed to acquire
// policy mutex" (13); the semaphore's result (13); an open failure: its code
// with the link's message (17); else GetTokenProperties' result. May be
// called with the policy mutex held (it is recursive).
int GetTokenPropertiesFromShmem(stZAV_PROVIDER* provider, const char* tokenElement,
                                stTOKENELEMENT_PROPERTIES* properties, stZAV_ACTION_RESULT* result,
                                char* message);

// Closes the provider's link, when open, under its exclusive lock, so that the
// next tokenization opens it anew from the policy then published (its token
// switch may have changed, its codebook share been replaced). For the reset
// on a new policy; the caller holds the policy mutex. 1, or -1 without a
// provider.
int zavResetTokenLink(stZAV_PROVIDER* provider);

// Copies the 257-byte message into text when given; 1, or -1 without a
// provider.
int zavGetTokenProviderMessage(const stZAV_TOKEN_PROVIDER* provider, char* text);
// Whole-record copies; -1 for a buffer smaller than the record (save) or a
// size other than the record's (load).
int zavSaveTokenProvider(const stZAV_TOKEN_PROVIDER* provider, void* buffer, unsigned int* size);
int zavLoadTokenProvider(stZAV_TOKEN_PROVIDER* provider, const void* source, unsigned int size);

// The provider's entry to tokenization (data elements of algorithm 120):
// protect (action 1) tokenizes, unprotect (2) detokenizes with the token
// element named in temp's key context and the request's data type. Opens
// the link on first use and reopens it once when a call fails with -202 or
// -11 (the share was replaced). Every output item of length 0 comes back
// null. The result's code is 6 or 8 on success; 26 with -9 for another
// action; 13 when the policy semaphore fails; 17 when the link cannot be
// opened. message (256 bytes) receives a non-empty text of the call.
// Thread-safe; takes and gives back its own locks (policy mutex, policy and
// codebook units), also when the thread is cancelled.
int PerformTokenization(stZAV_PROVIDER* provider, const stZAV_REQUEST* request, const unsigned char* iv,
                        unsigned int ivLength, const stP_DATA_ITEM* input, unsigned int count,
                        stP_DATA_ITEM* output, unsigned int* processed, int* errorIndex,
                        stZAV_ACTION_RESULT* result, const stZAV_TEMP_CACHE* temp, char* message);

// After PerformTokenization: an item whose input was a non-null empty value
// and that succeeded (code 6 or 8) becomes an empty value again instead of
// null, unless the empty-string mode is 0. Failed items stay null.
void zavRestoreEmptyTokenItems(const stP_DATA_ITEM* input, stP_DATA_ITEM* output, unsigned int processed,
                               unsigned int emptyStringMode);

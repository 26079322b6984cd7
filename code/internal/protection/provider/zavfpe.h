#pragma once

#include <cstdint>

#include "ppolicyshm.h"
#include "zavrecords.h"
#include "zavtempcache.h"

// FF1 format-preserving protection of the provider: reading the data
// element's FPE properties, splitting a value into clear parts, kept
// alphabet characters and separators, the credit-card rules, the length
// limits and the tweak. A value is handled in its working form: single
// bytes, or UTF-16 units in host order; lengths are in bytes.

// What preProcessingFPE keeps of one value for postProcessingFPE. The
// characters outside the alphabet stay where they are in the value: a unit
// of the middle is kept exactly when the table gives it a numeral.
struct stZAV_FPE_STRIP
{
    uint16_t* m_pNumerals = nullptr;    // the caller's area: numeral of each kept character
    unsigned int m_ui4NumeralRoom = 0;  // entries the area holds
    unsigned int m_ui4Numerals = 0;     // kept characters
    unsigned int m_ui4KeptLength = 0;   // their bytes in the working form
    unsigned int m_ui4Stripped = 0;     // characters of the middle left out
    unsigned int m_ui4MiddleLength = 0; // bytes between the clear parts
    unsigned int m_ui4Left = 0;         // bytes kept in clear at the left
    unsigned int m_ui4Right = 0;        // and at the right
    // Set by the caller when the single-byte table gives exactly the bytes
    // m_ui4RunFirst, m_ui4RunFirst + 1, ... the numerals 0, 1, ... up to
    // m_ui4RunCount - 1, and no other byte one (as the digits): numerals are
    // then made and written back sixteen at a time. 0: no such run.
    unsigned int m_ui4RunFirst = 0;
    unsigned int m_ui4RunCount = 0;
};

bool ZavIsCreditCardElement(const stP_FPE_PROP* prop);
// The numerals of the leading bytes of from in the strip's run, and the
// bytes of the leading numerals, sixteen at a time; the count done (0
// without a run or vector instructions). The rest is left to the caller.
unsigned int ZavRunNumerals(const stZAV_FPE_STRIP* strip, const unsigned char* from, unsigned int units, uint16_t* to);
unsigned int ZavRunBytes(const stZAV_FPE_STRIP* strip, const uint16_t* numerals, unsigned int n, unsigned char* to);

// 1 and log return code 10; log code 2 with -8 "Failed to load FPE prop - No
// such element" or the reader's code with "... - Internal error". The caller
// holds a unit of the policy semaphore.
int LoadFPEElementPropFromShmem(stZAV_PROVIDER* provider, stP_FPE_PROP* prop, stZAV_ACTION_RESULT* result,
                                const char* dataElementName, char* message);

// direction 1 protect, 0 unprotect. value may be changed (credit-card
// restore on unprotect). The rule checks and the numerals in one pass over
// the middle; the numeral area needs an entry per unit of the middle (-16
// otherwise). 1 (also when nothing is kept: m_ui4KeptLength 0), or a failure
// code with its log code in result.
int preProcessingFPE(const stP_FPE_PROP* prop, int direction, const int16_t* table, unsigned int tableLength,
                     unsigned char* value, unsigned int valueLength, int singleByte, stZAV_FPE_STRIP* strip,
                     char* message, stZAV_ACTION_RESULT* result);
// Reassembles into out (room for valueLength bytes) the left clear part,
// the middle with the strip's numerals as the code points list gives them
// and the characters left out from value where they were, and the right
// clear part, then the credit-card finishing. value and table are the ones
// preProcessingFPE had. *outLength: valueLength when there were numerals.
int postProcessingFPE(const stP_FPE_PROP* prop, int direction, const unsigned char* value, unsigned int valueLength,
                      int singleByte, const int16_t* table, unsigned int tableLength, const uint16_t* list,
                      const stZAV_FPE_STRIP* strip, unsigned char* out, unsigned int room, unsigned int* outLength,
                      char* message, stZAV_ACTION_RESULT* result);
// 1, 0 (unknown tweak mode), -1, -51 (tweak over 256 bytes), -52 (a caller's
// tweak where the mode builds its own).
int generateTweakFPE(const stP_FPE_PROP* prop, const unsigned char* value, unsigned int valueLength, int singleByte,
                     unsigned int left, unsigned int right, int bigEndianHost, unsigned char* tweak,
                     unsigned int* tweakLength);

int validateInputLengthFF1(unsigned int length, int singleByte, unsigned int minimum, unsigned int maximum,
                           char* message, stZAV_ACTION_RESULT* result);
int validateInputLengthFF3(unsigned int length, unsigned int minimum, unsigned int maximum, char* message,
                           stZAV_ACTION_RESULT* result);
inline bool validateMaxLengthFF1(unsigned int length, unsigned int maximum)
{
    return length <= maximum;
}
inline bool validateMinLengthFF1(unsigned int length, unsigned int minimum)
{
    return length >= minimum;
}
inline bool validateMaxLengthFF3(unsigned int length, unsigned int maximum)
{
    return length <= maximum;
}
inline bool validateMinLengthFF3(unsigned int length, unsigned int minimum)
{
    return length >= minimum;
}

// The FF1 branch of ProtectData, same arguments.
int protectDataFPE(stZAV_HELD_LOCKS* held, stZAV_REQUEST* request, const unsigned char* externalIv,
                   unsigned int externalIvLength, const unsigned char* externalTweak, unsigned int externalTweakLength,
                   stP_DATA_ITEM* input, int count, stP_DATA_ITEM* output, unsigned int* processed, int* failedIndex,
                   stZAV_ACTION_RESULT* result, stZAV_TEMP_CACHE* temp, char* message);

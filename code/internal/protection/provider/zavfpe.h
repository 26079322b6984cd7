#pragma once

#include <cstdint>
#include <vector>

#include "ppolicyshm.h"
#include "zavrecords.h"
#include "zavtempcache.h"

// FF1 format-preserving protection of the provider: reading the data
// element's FPE properties, splitting a value into clear parts, kept
// alphabet characters and separators, the credit-card rules, the length
// limits and the tweak. A value is handled in its working form: single
// bytes, or UTF-16 units in host order; lengths are in bytes.

// What preProcessingFPE keeps of one value for postProcessingFPE.
struct stZAV_FPE_STRIP
{
    std::vector<unsigned char> m_kept;    // the kept alphabet characters (units for UTF-16)
    unsigned int m_ui4KeptLength = 0;     // bytes
    std::vector<unsigned char> m_removed; // stripped character per position of the middle
    std::vector<char> m_marker;           // '0' kept, '1' stripped, per position, terminated
    unsigned int m_ui4MiddleLength = 0;   // bytes between the clear parts
    unsigned int m_ui4Left = 0;           // bytes kept in clear at the left
    unsigned int m_ui4Right = 0;          // and at the right
};

// Growable output of postProcessingFPE.
struct stZAV_FPE_VALUE
{
    std::vector<unsigned char> m_data;
    unsigned int m_ui4Length = 0;
};

bool ZavIsCreditCardElement(const stP_FPE_PROP* prop);

// 1 and log return code 10; log code 2 with -8 "Failed to load FPE prop - No
// such element" or the reader's code with "... - Internal error". The caller
// holds a unit of the policy semaphore.
int LoadFPEElementPropFromShmem(stZAV_PROVIDER* provider, stP_FPE_PROP* prop, stZAV_ACTION_RESULT* result,
                                const char* dataElementName, char* message);

// direction 1 protect, 0 unprotect. value may be changed (credit-card
// restore on unprotect). 1 (also when nothing is kept: m_ui4KeptLength 0),
// or a failure code with its log code in result.
int preProcessingFPE(const stP_FPE_PROP* prop, int direction, const int16_t* table, unsigned int tableLength,
                     unsigned char* value, unsigned int valueLength, int singleByte, stZAV_FPE_STRIP* strip,
                     char* message, stZAV_ACTION_RESULT* result);
// Reassembles left clear part, the transformed middle with its separators
// and the right clear part, then the credit-card finishing.
int postProcessingFPE(const stP_FPE_PROP* prop, int direction, const unsigned char* value, unsigned int valueLength,
                      int singleByte, stZAV_FPE_VALUE* out, const unsigned char* middle, unsigned int middleLength,
                      const stZAV_FPE_STRIP* strip, char* message, stZAV_ACTION_RESULT* result);
// 1, 0 (unknown tweak mode), -1, -51 (tweak over 256 bytes), -52 (a caller's
// tweak where the mode builds its own).
int generateTweakFPE(const stP_FPE_PROP* prop, const unsigned char* value, unsigned int valueLength, int singleByte,
                     unsigned int left, unsigned int right, int bigEndianHost, unsigned char* tweak,
                     unsigned int* tweakLength);

int validateInputLengthFF1(unsigned int length, int singleByte, unsigned int minimum, unsigned int maximum,
                           char* message, stZAV_ACTION_RESULT* result);
int validateInputLengthFF3(unsigned int length, unsigned int minimum, unsigned int maximum, char* message,
                           stZAV_ACTION_RESULT* result);
bool validateMaxLengthFF1(unsigned int length, unsigned int maximum);
bool validateMinLengthFF1(unsigned int length, unsigned int minimum);
bool validateMaxLengthFF3(unsigned int length, unsigned int maximum);
bool validateMinLengthFF3(unsigned int length, unsigned int minimum);

// The FF1 branch of ProtectData, same arguments.
int protectDataFPE(stZAV_HELD_LOCKS* held, stZAV_REQUEST* request, const unsigned char* externalIv,
                   unsigned int externalIvLength, const unsigned char* externalTweak, unsigned int externalTweakLength,
                   stP_DATA_ITEM* input, int count, stP_DATA_ITEM* output, unsigned int* processed, int* failedIndex,
                   stZAV_ACTION_RESULT* result, stZAV_TEMP_CACHE* temp, char* message);

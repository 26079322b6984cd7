#pragma once

#include "zavcallrecords.h"
#include "preturninfo.h"
#include "ptokentypes.h"

// Tokenizes (direction 1) or detokenizes (0) a batch of values with one
// token element. The codebook sets point at the element's forward tables
// when tokenizing and at its inverse tables, in the same order, when
// detokenizing; the caller keeps them unchanged for the whole call (it holds
// a unit of the codebook share's semaphore).
//
// externalIv / externalIvLength: the call's external IV, or null and 0.
// dataType: the caller's eZAV_DATATYPE (0 text, 4 binary integer).
// ivCodebooks: the IV element's codebook (one book of 1,000 entries) or an
// empty set.
// Each output item gets its own outcome: on success its data, length, null
// indicator 0 and code 6 (tokenize) or 8 (detokenize); a failed item null
// indicator 1, length 0 and its failure code (never a success code). A failed
// item never stops the batch.
// *processed receives the number of items handled; the action result's code
// and info the last item's. Result: the status of the last item (1, -1, -9,
// -14, -16, -18, -43); when it is not 1, *errorIndex receives *processed.
// A refused external IV fails every item with its code before any runs:
// *processed becomes count, *errorIndex 0.
int P_tokenCodebookTokenization(unsigned char direction, const stTOKENELEMENT_PROPERTIES* properties,
                                const unsigned char* inputSet, const unsigned char* outputSet,
                                const unsigned char* externalIv, unsigned int externalIvLength,
                                unsigned int dataType, const stTOKEN_CODEBOOK_SET* ivCodebooks,
                                const stTOKEN_CODEBOOK_SET* codebooks, const stP_DATA_ITEM* input,
                                unsigned int count, stP_DATA_ITEM* output, unsigned int* processed,
                                int* errorIndex, stP_RETURNINFO* info, stZAV_ACTION_RESULT* result);

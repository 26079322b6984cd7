#pragma once

#include "../provider/zavrecords.h"
#include "preturninfo.h"
#include "ptokentypes.h"

// One tokenization round of a string in the element's alphabet with the
// element's codebooks (forward when tokenizing, inverse when detokenizing).
// 1; -1 (code 12) null buffers or a codebook set too small for the
// tokenizer; -16 (code 21); -9 (code 26) "Unsupported tokenizer type.".
int P_tokenGenerateStaticToken(unsigned int tokenizer, unsigned int allowShortToken, const stTOKEN_BUFFER* in,
                               stTOKEN_BUFFER* out, const stTOKEN_CODEBOOK_SET* codebooks, unsigned int base,
                               unsigned int tokenRounds, stP_RETURNINFO* info, stZAV_ACTION_RESULT* result);
// The same with the short-token codebooks chosen by the length.
int P_tokenGenerateStaticShortToken(unsigned int tokenizer, const stTOKEN_BUFFER* in, stTOKEN_BUFFER* out,
                                    const stTOKEN_CODEBOOK_SET* codebooks, unsigned int base,
                                    stP_RETURNINFO* info, stZAV_ACTION_RESULT* result);

/*
 * Runs one tokenizer pass over a string and delivers the token in a growable output buffer. Both
 * entry functions follow the same path: Prepare checks the buffers and makes room, a switch picks
 * the P_SLT call and its codebooks, and Finish sets the length and terminator or maps an error to
 * a result code. They differ in the choice of codebooks: one uses fixed positions or the whole
 * set, the other derives the index from the input length.
 */
#include "ptokenzav.h"

#include "ptokenhelper.h"
#include "ptokenslt.h"
#include "ptokenzavresult.h"

// The static tokens of the ZAV tokenizers.

using namespace ptokenzavresult;

namespace
{
const STP_TOKENCODEBOOK* Book(const stTOKEN_CODEBOOK_SET* set, unsigned int i)
{
    // A missing set or an index past its end gives null, which the P_SLT entry functions answer
    // with -1; Finish then reports code 12.
    return set != nullptr && set->m_pCodeBooks != nullptr && i < set->m_ui4Count ? &set->m_pCodeBooks[i]
                                                                                 : nullptr;
}

// Runs one tokenizer call into out and maps its result.
int Finish(int rc, stTOKEN_BUFFER* out, unsigned int length, stZAV_ACTION_RESULT* result)
{
    if (rc != 1)
    {
        // A failed call leaves an empty, terminated buffer, so partial output is not taken for a
        // token.
        out->m_ui4Length = 0;
        out->m_pData[0] = 0;
        SetCode(result, rc == -16 ? 21u : rc == -43 ? 44u : 12u);
        return rc;
    }
    out->m_ui4Length = length;
    // The tokenizers do not terminate their output; this byte fits because Prepare asked for
    // length + 1.
    out->m_pData[length] = 0;
    return 1;
}

int Prepare(const stTOKEN_BUFFER* in, stTOKEN_BUFFER* out, stP_RETURNINFO* info, stZAV_ACTION_RESULT* result)
{
    // Null data is accepted only together with length 0.
    if (in == nullptr || out == nullptr || (in->m_ui4Length != 0 && in->m_pData == nullptr))
    {
        return Fail(info, result, "Invalid parameter!", -1, 12);
    }
    const int rc = P_tokenGrowBuffer(out, in->m_ui4Length + 1);
    if (rc != 1)
    {
        return Fail(info, result, "Out of memory!", rc, 20);
    }
    // The length stays 0 until Finish succeeds, also when the tokenizer type is refused.
    out->m_ui4Length = 0;
    return 1;
}
} // namespace

int P_tokenGenerateStaticToken(unsigned int tokenizer, unsigned int allowShortToken, const stTOKEN_BUFFER* in,
                               stTOKEN_BUFFER* out, const stTOKEN_CODEBOOK_SET* codebooks, unsigned int base,
                               unsigned int tokenRounds, stP_RETURNINFO* info, stZAV_ACTION_RESULT* result)
{
    int rc = Prepare(in, out, info, result);
    if (rc != 1)
    {
        return rc;
    }
    const unsigned int length = in->m_ui4Length;
    // Passes the capacity in; the P_SLT functions compare it with the length before they write.
    unsigned int outLength = out->m_ui4Capacity;
    // Only the value 1 turns the flag on; any other setting counts as 0.
    const unsigned int shortFlag = allowShortToken == 1 ? 1 : 0;
    switch (tokenizer)
    {
    case SLT_1_3:
        rc = P_SLT_1_3(Book(codebooks, 0), length, in->m_pData, &outLength, out->m_pData, base, shortFlag,
                       info);
        break;
    case SLT_2_3:
        rc = P_SLT_2_3(Book(codebooks, 0), Book(codebooks, 1), length, in->m_pData, &outLength, out->m_pData,
                       base, shortFlag, info);
        break;
    case SLT_1_6:
        rc = P_SLT_1_6(Book(codebooks, 0), length, in->m_pData, &outLength, out->m_pData, shortFlag, info);
        break;
    case SLT_2_6:
        // Several rounds run the first codebook only; SLT_2_6_3R alternates in every round.
        rc = tokenRounds == 1 ? P_SLT_2_6(Book(codebooks, 0), Book(codebooks, 1), length, in->m_pData,
                                          &outLength, out->m_pData, shortFlag, info)
                              : P_SLT_1_6(Book(codebooks, 0), length, in->m_pData, &outLength, out->m_pData,
                                          shortFlag, info);
        break;
    case SLT_6_DECIMAL:
        // Takes the whole set instead of single books, because the decimal tokenizer works with
        // six codebooks.
        rc = P_SLT_DECIMAL(codebooks, length, in->m_pData, &outLength, out->m_pData, 0, info);
        break;
    case SLT_2_6_3R:
        rc = P_SLT_2_6(Book(codebooks, 0), Book(codebooks, 1), length, in->m_pData, &outLength, out->m_pData,
                       shortFlag, info);
        break;
    default:
        return Fail(info, result, "Unsupported tokenizer type.", -9, 26);
    }
    return Finish(rc, out, length, result);
}

int P_tokenGenerateStaticShortToken(unsigned int tokenizer, const stTOKEN_BUFFER* in, stTOKEN_BUFFER* out,
                                    const stTOKEN_CODEBOOK_SET* codebooks, unsigned int base,
                                    stP_RETURNINFO* info, stZAV_ACTION_RESULT* result)
{
    int rc = Prepare(in, out, info, result);
    if (rc != 1)
    {
        return rc;
    }
    const unsigned int length = in->m_ui4Length;
    unsigned int outLength = out->m_ui4Capacity;
    switch (tokenizer)
    {
    case SLT_1_3:
    {
        // Lengths 1 and 2 have their own codebook, and every other length uses the third.
        const unsigned int i = length == 1 ? 0 : length == 2 ? 1 : 2;
        rc = P_SLT_1_3(Book(codebooks, i), length, in->m_pData, &outLength, out->m_pData, base, 1, info);
        break;
    }
    case SLT_2_3:
    {
        // Codebooks lie in pairs here, so the index moves in steps of two: length 2 uses books 2
        // and 3, length 3 or more uses 4 and 5.
        const unsigned int i = length == 1 ? 0 : length == 2 ? 2 : 4;
        rc = P_SLT_2_3(Book(codebooks, i), Book(codebooks, i + 1), length, in->m_pData, &outLength,
                       out->m_pData, base, 1, info);
        break;
    }
    case SLT_1_6:
    {
        // Four codebooks by length: 1, 2, up to 5, and 6 or more. A length of 4 takes book 2.
        const unsigned int i = length == 1 ? 0 : length == 2 ? 1 : length <= 5 ? 2 : 3;
        rc = P_SLT_1_6(Book(codebooks, i), length, in->m_pData, &outLength, out->m_pData, 1, info);
        break;
    }
    case SLT_2_6:
    // Both types share one path because this function has no round count to tell them apart.
    case SLT_2_6_3R:
    {
        // The same four length classes, stored as pairs: length 4 uses books 4 and 5, length 6
        // uses 6 and 7, so a full set needs eight books.
        const unsigned int i = length == 1 ? 0 : length == 2 ? 2 : length <= 5 ? 4 : 6;
        rc = P_SLT_2_6(Book(codebooks, i), Book(codebooks, i + 1), length, in->m_pData, &outLength,
                       out->m_pData, 1, info);
        break;
    }
    default:
        // The decimal type also ends here, as it has no short-token case.
        return Fail(info, result, "Unsupported tokenizer type.", -9, 26);
    }
    return Finish(rc, out, length, result);
}

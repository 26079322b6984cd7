/*
 * Runs a batch of values through the tokenizer for single values and turns each result into an
 * outcome per item. The parameters are checked first, then an external IV is prepared once and
 * shared by the items, then the items run in order and the IV buffer is freed. The info and action
 * result records are shared by the whole batch, so each item overwrites what the one before it
 * left there.
 */
#include "ptokenbatch.h"

#include "ptokenhelper.h"
#include "ptokenzav.h"

namespace
{
void FailItem(stP_DATA_ITEM* item, unsigned int code)
{
    // Null indicator and zero length go together, so data left in the buffer by a step that failed
    // halfway is not taken for a value.
    item->m_ui1IsNull = 1;
    item->m_ui4Length = 0;
    item->m_i4LogReturnCode = static_cast<int32_t>(code);
}

bool IsSuccessCode(unsigned int code)
{
    return code == 6 || code == 8;
}
} // namespace

int P_tokenCodebookTokenization(unsigned char direction, const stTOKENELEMENT_PROPERTIES* properties,
                                const unsigned char* inputSet, const unsigned char* outputSet,
                                const unsigned char* externalIv, unsigned int externalIvLength,
                                unsigned int dataType, const stTOKEN_CODEBOOK_SET* ivCodebooks,
                                const stTOKEN_CODEBOOK_SET* codebooks, const stP_DATA_ITEM* input,
                                unsigned int count, stP_DATA_ITEM* output, unsigned int* processed,
                                int* errorIndex, stP_RETURNINFO* info, stZAV_ACTION_RESULT* result)
{
    // Cleared ahead of the parameter check, so that a refused call also reports 0 items.
    if (processed != nullptr)
    {
        *processed = 0;
    }
    if (properties == nullptr || inputSet == nullptr || outputSet == nullptr || codebooks == nullptr ||
        processed == nullptr || errorIndex == nullptr || result == nullptr ||
        (count != 0 && (input == nullptr || output == nullptr)))
    {
        if (info != nullptr)
        {
            P_setInfoMessage("Invalid parameter!", info->m_szMessage);
        }
        // The result record may itself be the missing parameter.
        if (result != nullptr)
        {
            result->m_ui4LogReturnCode = 12;
        }
        return -1;
    }
    result->m_ui4OutputEncoding = properties->m_ui4TokenType;

    // The external IV is tokenized once for the whole batch.
    stTOKEN_BUFFER iv{};
    // Either half is enough: a pointer with length 0, or a length with a null pointer, goes to the
    // preparation to be judged there and is not treated as a call without an IV.
    const bool withIv = externalIv != nullptr || externalIvLength != 0;
    if (withIv)
    {
        const int rc = P_tokenPrepareExternalIv(properties, externalIv, externalIvLength, ivCodebooks,
                                                outputSet, &iv, info, result);
        if (rc != 1)
        {
            P_tokenFreeBuffer(&iv);
            // The code is about to be copied to every item, so a success code or 0 left in the
            // record is replaced by 13 first.
            if (IsSuccessCode(result->m_ui4LogReturnCode) || result->m_ui4LogReturnCode == 0)
            {
                result->m_ui4LogReturnCode = 13;
            }
            for (unsigned int i = 0; i < count; ++i)
            {
                FailItem(&output[i], result->m_ui4LogReturnCode);
            }
            *processed = count;
            *errorIndex = 0;
            return rc;
        }
    }

    int status = 1;
    for (unsigned int i = 0; i < count; ++i)
    {
        const stP_DATA_ITEM& in = input[i];
        stP_DATA_ITEM& out = output[i];
        out.m_i4LogReturnCode = direction == 1 ? 6 : 8;
        unsigned int length = 0;
        status = P_tokenCodebookTokenizeValue(direction, properties, inputSet, outputSet,
                                              withIv ? &iv : nullptr, dataType, codebooks, in.m_pData,
                                              in.m_ui4Length, out.m_pData, out.m_ui4Capacity, &length, info,
                                              result);
        if (status == 1)
        {
            out.m_ui4Length = length;
            out.m_ui1IsNull = 0;
            out.m_i4LogReturnCode = static_cast<int32_t>(result->m_ui4LogReturnCode);
        }
        else
        {
            // A step that names no code of its own must not leave the item
            // looking successful.
            if (IsSuccessCode(result->m_ui4LogReturnCode) || result->m_ui4LogReturnCode == 0)
            {
                result->m_ui4LogReturnCode = 13;
            }
            FailItem(&out, result->m_ui4LogReturnCode);
        }
        *processed = i + 1;
    }
    // Freed only after the loop because every item reads it; without an IV it is still the zeroed
    // struct from above.
    P_tokenFreeBuffer(&iv);
    // Only the last status counts here. With three items of which the second fails and the third
    // succeeds, the call returns 1, *errorIndex stays untouched and the failure shows in output[1]
    // alone. If the third fails, *errorIndex becomes 3, a count and not a zero-based index.
    if (status != 1)
    {
        *errorIndex = static_cast<int>(*processed);
    }
    return status;
}

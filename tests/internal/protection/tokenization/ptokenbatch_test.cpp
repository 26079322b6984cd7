/*
 * Runs batches of values through P_tokenCodebookTokenization and checks the outcome of each item
 * as well as that of the call. The fixture builds a forward codebook and its inverse; Run wires
 * values, buffers and codebooks together for one direction, and Out reads a result back. Tokens
 * from one Run are fed to a second with direction 0 to get the values back. Run replaces inputs
 * and buffers, so results must be copied out before the next call.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "palphabet.h"
#include "ptokenbatch.h"
#include "ptokencodebook.h"

namespace
{
// Repeatable random source for building the codebook. The context points to the seed, which
// advances with each byte, so the same start gives the same book and the same tokens in each test
// run.
int SeededRandom(unsigned char* buffer, unsigned int length, void* context)
{
    auto* state = static_cast<uint32_t*>(context);
    for (unsigned int i = 0; i < length; ++i)
    {
        *state = *state * 1103515245u + 12345u;
        // Takes bits 16 to 23, because the lowest bits of such a generator repeat after a short
        // cycle.
        buffer[i] = static_cast<unsigned char>(*state >> 16);
    }
    return 1;
}

// A numeric SLT_1_3 element and a batch of items with buffers of their own.
class TokenBatch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Fills both character tables and sets the base, which has to agree with the base 10 of
        // the codebook made below.
        P_alphabetNumeric(m_in, m_out, 256, &m_props.m_ui4Base);
        m_props.m_ui4TokenType = P_TOKEN_NUMERIC;
        m_props.m_ui4Tokenizer = SLT_1_3;
        m_props.m_ui4MinInputLength = 3;
        m_props.m_ui4MaxInputLength = 4096;
        m_props.m_ui1LengthPreserving = 1;
        m_props.m_ui4TokenRounds = 1;
        uint32_t seed = 99;
        ASSERT_EQ(1, P_TokenCreateCodeBookAlt(10, 3, &m_forward, nullptr, 0, SeededRandom, &seed));
        // The inverse is made from the forward book, so it undoes exactly that book's mapping; a
        // separately generated one would not.
        ASSERT_EQ(1, P_TokenInvertCodeBook(&m_inverse, m_forward));
    }
    void TearDown() override
    {
        P_TokenDestroyCodeBook(&m_forward, nullptr);
        P_TokenDestroyCodeBook(&m_inverse, nullptr);
    }

    // Runs values through one call; outputs get capacity bytes each.
    int Run(unsigned char direction, const std::vector<std::string>& values, unsigned int capacity = 8192,
            const std::string* iv = nullptr)
    {
        // The items point into this copy and not into the caller's vector, which may be a
        // temporary.
        m_inputs = values;
        m_buffers.assign(values.size(), std::vector<unsigned char>(capacity + 1, 0xEE));
        m_inItems.assign(values.size(), stP_DATA_ITEM{});
        m_outItems.assign(values.size(), stP_DATA_ITEM{});
        for (size_t i = 0; i < values.size(); ++i)
        {
            // Taking the address of the first character is valid for an empty string too, where it
            // refers to the terminator.
            m_inItems[i].m_pData = reinterpret_cast<unsigned char*>(&m_inputs[i][0]);
            m_inItems[i].m_ui4Length = static_cast<uint32_t>(m_inputs[i].size());
            m_outItems[i].m_pData = m_buffers[i].data();
            m_outItems[i].m_ui4Capacity = capacity;
        }
        STP_TOKENCODEBOOK book = direction == 1 ? *m_forward : *m_inverse;
        // The IV uses the forward book in both directions, since detokenizing must arrive at the
        // same IV values that tokenizing used.
        STP_TOKENCODEBOOK ivBook = *m_forward;
        const stTOKEN_CODEBOOK_SET set{1, &book};
        const stTOKEN_CODEBOOK_SET ivSet{1, &ivBook};
        m_info = stP_RETURNINFO{};
        m_result = stZAV_ACTION_RESULT{};
        // Starting values that a real outcome would not give here, so the tests can tell a written
        // result from an untouched one.
        m_processed = 77;
        m_errorIndex = -1;
        return P_tokenCodebookTokenization(
            direction, &m_props, m_in, m_out, iv != nullptr ? reinterpret_cast<const unsigned char*>(iv->data()) : nullptr,
            iv != nullptr ? static_cast<unsigned int>(iv->size()) : 0, 0, &ivSet, &set, m_inItems.data(),
            static_cast<unsigned int>(values.size()), m_outItems.data(), &m_processed, &m_errorIndex, &m_info,
            &m_result);
    }
    // The length comes from the item because the output bytes are not treated as a terminated
    // string. A failed item has length 0 and gives an empty string.
    std::string Out(size_t i) const
    {
        return std::string(reinterpret_cast<const char*>(m_outItems[i].m_pData), m_outItems[i].m_ui4Length);
    }

    stTOKENELEMENT_PROPERTIES m_props{};
    unsigned char m_in[256], m_out[256];
    STP_TOKENCODEBOOK* m_forward = nullptr;
    STP_TOKENCODEBOOK* m_inverse = nullptr;
    std::vector<std::string> m_inputs;
    std::vector<std::vector<unsigned char>> m_buffers;
    std::vector<stP_DATA_ITEM> m_inItems, m_outItems;
    stP_RETURNINFO m_info{};
    stZAV_ACTION_RESULT m_result{};
    unsigned int m_processed = 0;
    int m_errorIndex = -1;
};

TEST_F(TokenBatch, MixedItemsEachGetTheirOwnOutcome)
{
    // One character over the maximum of 4096 set in the fixture.
    const std::string tooLong(4097, '1');
    struct Case
    {
        std::string value;
        int32_t code;
        uint8_t isNull;
    };
    // Two characters are below the minimum of 3 and give code 22, and 4097 are above the maximum
    // and give 23. An empty value is no error: it succeeds with code 6 and is not marked null.
    const std::vector<Case> cases = {
        {"123456789", 6, 0}, {"12", 22, 1}, {tooLong, 23, 1}, {"", 6, 0}, {"4111-1111", 6, 0},
    };
    std::vector<std::string> values;
    for (const Case& c : cases)
    {
        values.push_back(c.value);
    }
    // The call returns 1 although two items failed, because its result follows the last item.
    // Callers have to look at the code of each item.
    EXPECT_EQ(1, Run(1, values));
    EXPECT_EQ(cases.size(), m_processed);
    EXPECT_EQ(-1, m_errorIndex) << "untouched when the last item succeeded";
    EXPECT_EQ(unsigned(P_TOKEN_NUMERIC), m_result.m_ui4OutputEncoding);
    std::vector<std::string> tokens;
    for (size_t i = 0; i < cases.size(); ++i)
    {
        EXPECT_EQ(cases[i].code, m_outItems[i].m_i4LogReturnCode) << i;
        EXPECT_EQ(cases[i].isNull, m_outItems[i].m_ui1IsNull) << i;
        if (cases[i].isNull == 1)
        {
            EXPECT_EQ(0u, m_outItems[i].m_ui4Length) << i;
        }
        tokens.push_back(Out(i));
    }
    EXPECT_NE(tokens[0], values[0]);
    // The hyphen is not in the numeric alphabet, so it stays in its place while the digits around
    // it are replaced.
    EXPECT_EQ(tokens[4][4], '-');

    // Detokenizing the good tokens gives the values back; the last item fails
    // and the call reports it.
    EXPECT_EQ(-43, Run(0, {tokens[0], tokens[4], "1"}));
    EXPECT_EQ(values[0], Out(0));
    EXPECT_EQ(values[4], Out(1));
    EXPECT_EQ(8, m_outItems[0].m_i4LogReturnCode);
    EXPECT_EQ(22, m_outItems[2].m_i4LogReturnCode);
    EXPECT_EQ(3u, m_processed);
    // The failing item is at position 2 of the vector, so the reported index counts from one.
    EXPECT_EQ(3, m_errorIndex);
}

TEST_F(TokenBatch, OutputCapacityIsPerItem)
{
    // Three characters fit exactly into three bytes, and an empty value needs none.
    EXPECT_EQ(1, Run(1, {"123", ""}, 3));
    EXPECT_EQ(-16, Run(1, {"123", "1234"}, 3));
    // The first item keeps its success although the call as a whole returns -16 for the second.
    EXPECT_EQ(6, m_outItems[0].m_i4LogReturnCode);
    EXPECT_EQ(21, m_outItems[1].m_i4LogReturnCode);
    EXPECT_EQ(1, m_outItems[1].m_ui1IsNull);
    EXPECT_STREQ("Buffer too small!", m_info.m_szMessage);
}

TEST_F(TokenBatch, RefusedExternalIvFailsEveryItemBeforeAnyRuns)
{
    const std::string longIv(300, '7');
    EXPECT_EQ(-43, Run(1, {"123456", "654321"}, 64, &longIv));
    EXPECT_STREQ("The IV value is too long", m_info.m_szMessage);
    EXPECT_EQ(2u, m_processed);
    // The index is 0 here because the IV belongs to the whole call and not to one item; -1 would
    // mean that it was never written.
    EXPECT_EQ(0, m_errorIndex);
    for (const stP_DATA_ITEM& item : m_outItems)
    {
        // Both items carry the same code and are marked null, so no item is left looking as if it
        // had been processed.
        EXPECT_EQ(12, item.m_i4LogReturnCode);
        EXPECT_EQ(1, item.m_ui1IsNull);
        EXPECT_EQ(0u, item.m_ui4Length);
    }

    const std::string iv = "order-42";
    ASSERT_EQ(1, Run(1, {"555555555"}, 64, &iv));
    const std::string token = Out(0);
    ASSERT_EQ(1, Run(1, {"555555555"}));
    EXPECT_NE(token, Out(0)) << "the IV changes the token";
    // The value comes back only with the IV that was used to make the token.
    ASSERT_EQ(1, Run(0, {token}, 64, &iv));
    EXPECT_EQ("555555555", Out(0));
}

TEST_F(TokenBatch, ZeroRoundsFailInsteadOfDroppingTheValue)
{
    // Run passes the fixture's properties as they are, so the change must come before the call.
    m_props.m_ui4TokenRounds = 0;
    EXPECT_EQ(-9, Run(1, {"123456"}));
    EXPECT_EQ(26, m_outItems[0].m_i4LogReturnCode);
    // The null mark and code 26 tell the caller that there is no token, so an empty output is not
    // taken for a result.
    EXPECT_EQ(1, m_outItems[0].m_ui1IsNull);
}
} // namespace

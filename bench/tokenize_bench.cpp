// bench-libs: zav_tokenization zav_cryptoapi zav_base
// A 16-digit value tokenized and detokenized with SLT_2_6 (two codebooks of
// 10^6 entries), beside the plain table lookups the same windows need.
#include <benchmark/benchmark.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "palphabet.h"
#include "ptokencodebook.h"
#include "ptokenhelper.h"
#include "ptokenzav.h"

namespace
{
// Each inverse book is made from the forward book of the same index, so tokens made with m_fset
// are undone with m_iset. The sets point into this object's own m_f and m_i arrays, so a copied
// stBooks would still refer to the arrays of its source.
struct stBooks
{
    STP_TOKENCODEBOOK* m_forward[2] = {};
    STP_TOKENCODEBOOK* m_inverse[2] = {};
    STP_TOKENCODEBOOK m_f[2], m_i[2];
    stTOKEN_CODEBOOK_SET m_fset{}, m_iset{};
    stBooks()
    {
        for (int i = 0; i < 2; ++i)
        {
            P_TokenCreateCodeBookAlt(10, 6, &m_forward[i], nullptr, 0, nullptr, nullptr);
            P_TokenInvertCodeBook(&m_inverse[i], m_forward[i]);
            // The create calls hand out separate pointers, but a set takes one contiguous array,
            // so the structures are copied side by side. The destructor goes through the original
            // pointers, not these copies.
            m_f[i] = *m_forward[i];
            m_i[i] = *m_inverse[i];
        }
        m_fset = {2, m_f};
        m_iset = {2, m_i};
    }
    ~stBooks()
    {
        for (int i = 0; i < 2; ++i)
        {
            P_TokenDestroyCodeBook(&m_forward[i], nullptr);
            P_TokenDestroyCodeBook(&m_inverse[i], nullptr);
        }
    }
};

// The books are built on the first call and shared by the benchmarks of this program. Each
// benchmark calls this before its loop, which keeps the costly table build out of the timing.
const stBooks& Books()
{
    static const stBooks s_books;
    return s_books;
}

void BM_TokenizeDetokenize16(benchmark::State& state)
{
    const stBooks& books = Books();
    stTOKEN_BUFFER value{}, token{}, back{};
    P_tokenSetBuffer(&value, reinterpret_cast<const unsigned char*>("4111111111111111"), 16);
    stP_RETURNINFO info{};
    for (auto _ : state)
    {
        // The token of the first call is the input of the second, and the || chain runs the second
        // only if the first returned 1. Comparing with the original value makes a wrong table fail
        // the run instead of giving a fast but meaningless time.
        if (P_tokenGenerateStaticToken(SLT_2_6, 0, &value, &token, &books.m_fset, 10, 1, &info, nullptr) != 1 ||
            P_tokenGenerateStaticToken(SLT_2_6, 0, &token, &back, &books.m_iset, 10, 1, &info, nullptr) != 1 ||
            back.m_ui4Length != 16 || std::memcmp(back.m_pData, value.m_pData, 16) != 0)
        {
            state.SkipWithError("round trip failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    // Leaving the loop through the error branch also ends here, so the three buffers are freed on
    // both paths.
    P_tokenFreeBuffer(&value);
    P_tokenFreeBuffer(&token);
    P_tokenFreeBuffer(&back);
}
BENCHMARK(BM_TokenizeDetokenize16);

// The whole per-value pipeline of a NUMERIC element (separators, checks,
// one round each way).
void BM_ValueDriver16(benchmark::State& state)
{
    const stBooks& books = Books();
    stTOKENELEMENT_PROPERTIES props{};
    props.m_ui4Tokenizer = SLT_2_6;
    props.m_ui4TokenType = P_TOKEN_NUMERIC;
    props.m_ui4MinInputLength = 6;
    props.m_ui4MaxInputLength = 4096;
    props.m_ui1LengthPreserving = 1;
    props.m_ui4TokenRounds = 1;
    unsigned char in[256], out[256];
    // Fills both 256-entry maps and the base in props, so it has to come before the first tokenize
    // call, which takes all three.
    P_alphabetNumeric(in, out, 256, &props.m_ui4Base);
    const unsigned char value[] = "4111111111111111";
    unsigned char token[32], back[32];
    unsigned int tokenLength = 0, backLength = 0;
    stP_RETURNINFO info{};
    stZAV_ACTION_RESULT result{};
    for (auto _ : state)
    {
        // The first argument selects the direction: 1 tokenizes with the forward books, 0
        // detokenizes with the inverse ones. The second call reads tokenLength, which the first
        // has just written.
        if (P_tokenCodebookTokenizeValue(1, &props, in, out, nullptr, 0, &books.m_fset, value, 16, token,
                                         sizeof(token), &tokenLength, &info, &result) != 1 ||
            P_tokenCodebookTokenizeValue(0, &props, in, out, nullptr, 0, &books.m_iset, token, tokenLength, back,
                                         sizeof(back), &backLength, &info, &result) != 1 ||
            tokenLength != 16 || backLength != 16 || std::memcmp(back, value, 16) != 0)
        {
            state.SkipWithError("round trip failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ValueDriver16);

// The floor: the 2 x 11 window lookups of a 16-digit value (6 windows forward,
// 5 backward, both directions) as bare reads of the same tables. The windows
// and their tables read the same backwards, so the inverse pass restores the
// value.
void BM_PlainLookups16(benchmark::State& state)
{
    const stBooks& books = Books();
    static const unsigned char kValue[] = "4111111111111111";
    unsigned char digits[16];
    std::memcpy(digits, kValue, 16);
    // Offsets of the six-digit windows. Neighbours are two digits apart and overlap in four, and
    // the last one, at 10, covers digits 10 to 15. The way back starts at 8, so the window at 10
    // is looked up once per pass.
    const unsigned int starts[11] = {0, 2, 4, 6, 8, 10, 8, 6, 4, 2, 0};
    for (auto _ : state)
    {
        // Both passes change digits in place, and the next iteration starts from what they leave.
        // The comparison after them therefore also guards the input of the following round.
        for (int pass = 0; pass < 2; ++pass)
        {
            const uint32_t* tables[2] = {pass == 0 ? books.m_f[0].values : books.m_i[0].values,
                                         pass == 0 ? books.m_f[1].values : books.m_i[1].values};
            for (unsigned int k = 0; k < 11; ++k)
            {
                unsigned char* w = digits + starts[k];
                uint32_t index = 0;
                for (int i = 0; i < 6; ++i)
                {
                    // Reads the window as a decimal number, so the digits 411111 become index
                    // 411111, within the 10^6 entries.
                    index = index * 10 + (w[i] - '0');
                }
                // The table depends on the window's place, not on the step. Offset 6 is reached at
                // k = 3 and again at k = 7, where 10 - 7 = 3, and both times the lowest bit picks
                // table 1.
                uint32_t entry = tables[(k < 6 ? k : 10 - k) & 1][index];
                for (int i = 5; i >= 0; --i)
                {
                    // Written from the last digit to the first, with all six positions filled, so
                    // leading zeros survive: entry 42 becomes 000042.
                    w[i] = static_cast<unsigned char>('0' + entry % 10);
                    entry /= 10;
                }
            }
        }
        benchmark::DoNotOptimize(digits);
        if (std::memcmp(digits, kValue, 16) != 0)
        {
            state.SkipWithError("round trip failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainLookups16);
} // namespace

BENCHMARK_MAIN();

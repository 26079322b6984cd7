// bench-libs: zav_base
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "pmsgproc.h"

namespace
{
// Appends v as four bytes, most significant first, whatever the byte order of the host: 9033
// (0x2349) goes in as 00 00 23 49.
void put32(std::vector<unsigned char>& b, uint32_t v)
{
    // s has to be signed: the loop ends when it steps from 0 to -8, where an unsigned counter
    // would wrap round and go on.
    for (int s = 24; s >= 0; s -= 8)
    {
        b.push_back(uint8_t(v >> s));
    }
}

// A field is a type byte, a four-byte length and the raw bytes, so each 16-byte list item takes 21
// bytes in the message.
void putField(std::vector<unsigned char>& b, uint8_t type, const std::string& value)
{
    b.push_back(type);
    put32(b, uint32_t(value.size()));
    b.insert(b.end(), value.begin(), value.end());
}

// A bulk request as protectors send it: user and data element, then one
// nested list of items of 16 bytes each.
std::vector<unsigned char> bulkRequest(unsigned int items)
{
    std::vector<unsigned char> list;
    for (unsigned int i = 0; i < items; ++i)
    {
        putField(list, MSGPROC_BYTES, std::string(16, char('a' + i % 26)));
    }
    std::vector<unsigned char> body;
    putField(body, MSGPROC_TEXT, "protector-user");
    putField(body, MSGPROC_TEXT, "DE_CREDITCARD");
    // The list is a field too, its value being the item fields end to end. It is built first
    // because its length stands before its content: 10 items give 210.
    body.push_back(MSGPROC_LIST);
    put32(body, uint32_t(list.size()));
    body.insert(body.end(), list.begin(), list.end());
    std::vector<unsigned char> msg;
    // Twelve header bytes come before the body, the last four being the body's length. With 10
    // items the body is 19 + 18 + 215 = 252 bytes and the message 264.
    put32(msg, 16);
    put32(msg, 9033);
    put32(msg, uint32_t(body.size()));
    msg.insert(msg.end(), body.begin(), body.end());
    return msg;
}
} // namespace

// Read and write back a bulk request: one allocation per field each way.
static void BM_MsgprocReadWrite(benchmark::State& state)
{
    const std::vector<unsigned char> in = bulkRequest(unsigned(state.range(0)));
    std::vector<unsigned char> out(in.size());
    for (auto _ : state)
    {
        stMSGPROC_MSG* msg = nullptr;
        P_MSGPROCmsgNew(&msg, 0, nullptr);
        P_MSGPROCBuff2Msg(msg, uint32_t(in.size()), in.data(), nullptr);
        // Set anew in each pass, since the call gets its address and may change it.
        uint32_t size = uint32_t(out.size());
        P_MSGPROCMsg2Buff(msg, &size, out.data(), nullptr);
        P_MSGPROCmsgFree(&msg, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    // Counts the message once per pass although it is both read and written; the copy baseline
    // counts the same way, so the two rates compare directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK(BM_MsgprocReadWrite)->Arg(10)->Arg(1000);

// Baseline: copying the same bytes twice.
static void BM_CopyBaseline(benchmark::State& state)
{
    const std::vector<unsigned char> in = bulkRequest(unsigned(state.range(0)));
    std::vector<unsigned char> mid(in.size()), out(in.size());
    for (auto _ : state)
    {
        memcpy(mid.data(), in.data(), in.size());
        memcpy(out.data(), mid.data(), mid.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK(BM_CopyBaseline)->Arg(10)->Arg(1000);

BENCHMARK_MAIN();

// bench-libs: zav_message_wq
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../tests/support/integrationbody.h"
#include "../tests/support/messagetestapplication.h"
#include "cwqprotectreq.h"
#include "creturncode.h"
#include "cwqprotectrsp.h"

// The road of one protect request through the message layer: a request
// object unpacks the body (its translator made on the way), a response object
// packs the answer. Compared with walking the same fields into std::strings.

namespace
{
// Fourteen length-prefixed fields in the order the request is read. Only the eleventh, filled with
// 0xA5, grows with dataSize, so the rows of one benchmark differ in payload length and in nothing
// else.
IntegrationBody ProtectBody(std::size_t dataSize)
{
    IntegrationBody body;
    body.Text("alice").Text("CC_NUMBER").Bytes({}).Bytes(std::vector<unsigned char>(16, 0x11)).Bytes({}).Bytes({});
    body.Bytes({0x01}).Int(1).Int(2).Int(3).Bytes(std::vector<unsigned char>(dataSize, 0xA5)).Int(0).Int(0).Int(0);
    return body;
}

CRequest Frame(const IntegrationBody& body)
{
    // The application object has to exist before the first message object is made, so this call
    // comes first.
    TestApplication();
    CRequest frame(9027);
    CRequestInfo info;
    // Content type 2 is the same number that the list variants below hand to SetTranslator, so
    // both roads read the body in the same format.
    info.SetContentType(2);
    frame.SetRequestInfo(info);
    frame.SetContent(body.Buffer());
    return frame;
}
} // namespace

static void BM_ProtectRequestUnpack(benchmark::State& state)
{
    // The frame is built once, outside the timed loop. The request, the error and the buffer are
    // made anew in each pass, so their construction and destruction count towards the result.
    const CRequest frame = Frame(ProtectBody(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state)
    {
        CWQProtectReq request;
        CError error;
        CByteBuffer data;
        benchmark::DoNotOptimize(request.Unpack(frame, error));
        request.GetData(data);
        benchmark::DoNotOptimize(data.GetData());
    }
}
BENCHMARK(BM_ProtectRequestUnpack)->Arg(16)->Arg(4096)->Arg(16384);

// The same request read through the translator's lists, the path of every
// message without a direct reader: what the direct reader is measured against.
static void BM_ProtectRequestUnpackByLists(benchmark::State& state)
{
    const CRequest frame = Frame(ProtectBody(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state)
    {
        CWQProtectReq request;
        CError error;
        CByteBuffer data;
        // Unpack is not called here, so the translator has to be chosen by hand before
        // GetTranslator is asked for it.
        request.SetTranslator(2);
        CMessageTranslator* translator = request.GetTranslator();
        // Decode takes its fields from what LoadBody has put into the translator, so it runs only
        // after a successful load.
        if (translator->LoadBody(request.GetHeader(), frame.GetRequestInfo(), frame.GetContent()) == RC_SUCCESS)
        {
            benchmark::DoNotOptimize(request.Decode(error));
        }
        request.GetData(data);
        benchmark::DoNotOptimize(data.GetData());
    }
}
BENCHMARK(BM_ProtectRequestUnpackByLists)->Arg(16)->Arg(4096)->Arg(16384);

// Baseline: the same fields, bounds-checked, into std::strings.
static void BM_BaselineFieldWalk(benchmark::State& state)
{
    const std::vector<unsigned char> body = ProtectBody(static_cast<std::size_t>(state.range(0))).Get();
    for (auto _ : state)
    {
        std::vector<std::string> fields;
        fields.reserve(14);
        std::size_t p = 0;
        // p never passes body.size(), so the unsigned subtraction cannot wrap. A pass needs more
        // than four bytes left: a length prefix and at least one byte behind it.
        while (body.size() - p > 4)
        {
            // The length is big-endian: the bytes 00 00 10 00 give 4096. Widening to 32 unsigned
            // bits before the shift keeps a high first byte out of the sign bit of an int.
            const std::uint32_t n = (std::uint32_t{body[p]} << 24) | (std::uint32_t{body[p + 1]} << 16) |
                                    (std::uint32_t{body[p + 2]} << 8) | body[p + 3];
            p += 4;
            // Comparing with the bytes that remain, instead of adding n to p, keeps a huge length
            // from overflowing the sum.
            if (n > body.size() - p)
            {
                break;
            }
            fields.emplace_back(reinterpret_cast<const char*>(body.data() + p), n);
            p += n;
        }
        benchmark::DoNotOptimize(fields.data());
    }
}
BENCHMARK(BM_BaselineFieldWalk)->Arg(16)->Arg(4096)->Arg(16384);

static void BM_ProtectResponsePack(benchmark::State& state)
{
    // The payload and the request info are prepared once; a response and its frame are made in
    // each pass, as they would be for each answer.
    TestApplication();
    const std::vector<unsigned char> output(static_cast<std::size_t>(state.range(0)), 0x5A);
    const CByteBuffer data(output.data(), static_cast<unsigned int>(output.size()));
    CRequestInfo info;
    info.SetContentType(2);
    for (auto _ : state)
    {
        CWQProtectRsp response;
        response.SetCodeType(0);
        response.SetReturnCode(1);
        response.SetData(data);
        CResponse frame(9028);
        frame.SetRequestInfo(info);
        benchmark::DoNotOptimize(response.Pack(frame));
        benchmark::DoNotOptimize(frame.GetContent().GetData());
    }
}
BENCHMARK(BM_ProtectResponsePack)->Arg(16)->Arg(4096)->Arg(16384);

// The same answer written through the translator's lists.
static void BM_ProtectResponsePackByLists(benchmark::State& state)
{
    TestApplication();
    const std::vector<unsigned char> output(static_cast<std::size_t>(state.range(0)), 0x5A);
    const CByteBuffer data(output.data(), static_cast<unsigned int>(output.size()));
    // GetResult needs a frame object beside the body, and one with the answer's number 9028 serves
    // all passes.
    const CRequest id(9028);
    for (auto _ : state)
    {
        CWQProtectRsp response;
        response.SetCodeType(0);
        response.SetReturnCode(1);
        response.SetData(data);
        response.SetTranslator(2);
        CMessageTranslator* translator = response.GetTranslator();
        CByteBuffer body;
        // The status goes in before the fields that Encode writes, and GetResult comes last
        // because it collects what both have left in the translator.
        translator->EncodeStatus(eMessageStatusSuccess);
        response.Encode();
        benchmark::DoNotOptimize(translator->GetResult(body, id));
        benchmark::DoNotOptimize(body.GetData());
    }
}
BENCHMARK(BM_ProtectResponsePackByLists)->Arg(16)->Arg(4096)->Arg(16384);

// Each request and each response makes its own translator.
static void BM_IntegrationTranslatorConstruct(benchmark::State& state)
{
    for (auto _ : state)
    {
        auto* translator = new CIntegrationTranslator();
        // Letting the pointer escape keeps the compiler from dropping the new and delete pair
        // altogether.
        benchmark::DoNotOptimize(translator);
        delete translator;
    }
}
BENCHMARK(BM_IntegrationTranslatorConstruct);

BENCHMARK_MAIN();

// bench-libs: zav_service zav_security zav_base
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "cintegrationprotocol.h"
#include "csocketinterface.h"
#include "psocket.h"

namespace
{
// A connected loopback pair: plain descriptors for the baseline, and
// transports over the same descriptors for the framing (each owns its one).
struct Loopback
{
    Loopback()
    {
        const int listener = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(addr);
        if (listener < 0 || bind(listener, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0 ||
            getsockname(listener, reinterpret_cast<struct sockaddr*>(&addr), &length) != 0 ||
            listen(listener, 1) != 0)
        {
            return;
        }
        clientFd = socket(AF_INET, SOCK_STREAM, 0);
        if (clientFd >= 0 && connect(clientFd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) == 0)
        {
            serverFd = accept(listener, nullptr, nullptr);
        }
        close(listener);
        if (serverFd < 0)
        {
            return;
        }
        client = std::make_unique<CSocketInterface>(clientFd);
        server = std::make_unique<CSocketInterface>(serverFd);
    }
    int clientFd = -1;
    int serverFd = -1;
    std::unique_ptr<CSocketInterface> client;
    std::unique_ptr<CSocketInterface> server;
};

CByteBuffer Content(size_t size)
{
    std::vector<unsigned char> bytes(size, 0x5A);
    return CByteBuffer(bytes.data(), static_cast<unsigned int>(bytes.size()));
}

CRequest FramedRequest(size_t size)
{
    CRequest request(9027);
    CHeader header;
    header.SetVersion(4);
    header.SetMessageId(9027);
    request.SetHeader(header);
    request.SetContent(Content(size));
    return request;
}

// The framed server: reads each frame whole and answers with a frame of the
// same content, as a served request is answered.
void ServeFramed(Loopback& link, size_t size)
{
    CIntegrationProtocol protocol;
    const CRequest answer = FramedRequest(size);
    CRequest in;
    while (protocol.ReadData(link.server.get(), in) == 1 && in.GetContent().GetCount() == size &&
           protocol.SendData(link.server.get(), answer) == 1)
    {
    }
}

// Sends the request frame and reads the answer frame whole; checks what came back.
bool FramedRoundTrip(CIntegrationProtocol& protocol, Loopback& link, const CRequest& request, CRequest& answer)
{
    const unsigned int size = request.GetContent().GetCount();
    return protocol.SendData(link.client.get(), request) == 1 && protocol.ReadData(link.client.get(), answer) == 1 &&
           answer.GetContent().GetCount() == size && (size == 0 || answer.GetContent().GetData()[size - 1] == 0x5A);
}

// The same bytes as a frame of `size` content bytes (content plus 14 bytes
// of framing), read whole by the plain side into a buffer of its own.
size_t PlainTotal(size_t size)
{
    return size + 14;
}

bool SendAll(int fd, const unsigned char* data, size_t total)
{
    size_t sent = 0;
    while (sent < total)
    {
        const ssize_t n = send(fd, data + sent, total - sent, MSG_NOSIGNAL);
        if (n <= 0)
        {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool ReceiveAll(int fd, unsigned char* data, size_t total)
{
    size_t got = 0;
    while (got < total)
    {
        const ssize_t n = recv(fd, data + got, total - got, 0);
        if (n <= 0)
        {
            return false;
        }
        got += static_cast<size_t>(n);
    }
    return true;
}

// The plain server answers each request with the same bytes.
void ServePlain(Loopback& link, size_t total)
{
    std::vector<unsigned char> in(total);
    while (ReceiveAll(link.serverFd, in.data(), total) && SendAll(link.serverFd, in.data(), total))
    {
    }
}

bool PlainRoundTrip(Loopback& link, const std::vector<unsigned char>& frame, std::vector<unsigned char>& answer)
{
    return SendAll(link.clientFd, frame.data(), frame.size()) &&
           ReceiveAll(link.clientFd, answer.data(), answer.size()) && answer.back() == frame.back();
}

double Median(std::vector<double> values)
{
    if (values.empty())
    {
        return 0;
    }
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}
} // namespace

// One framed request from the client, read whole by the server thread,
// answered with a frame of the same size read whole by the client: one
// round trip.
static void BM_IntegrationFrameExchange(benchmark::State& state)
{
    Loopback link;
    if (!link.server)
    {
        state.SkipWithError("no loopback connection");
        return;
    }
    const CRequest request = FramedRequest(static_cast<size_t>(state.range(0)));
    std::thread reader([&] { ServeFramed(link, static_cast<size_t>(state.range(0))); });
    CIntegrationProtocol protocol;
    CRequest answer;
    for (auto _ : state)
    {
        if (!FramedRoundTrip(protocol, link, request, answer))
        {
            state.SkipWithError("exchange failed");
            break;
        }
    }
    link.client->Close();
    reader.join();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * state.range(0));
}
BENCHMARK(BM_IntegrationFrameExchange)->Arg(64)->Arg(2048)->Arg(65536)->Arg(1 << 20)->UseRealTime();

// The floor: the same bytes in both directions with plain blocking send and
// recv on the same kind of pair.
static void BM_PlainSendRecvExchange(benchmark::State& state)
{
    Loopback link;
    if (!link.server)
    {
        state.SkipWithError("no loopback connection");
        return;
    }
    const size_t total = PlainTotal(static_cast<size_t>(state.range(0)));
    const std::vector<unsigned char> frame(total, 0x5A);
    std::thread reader([&] { ServePlain(link, total); });
    std::vector<unsigned char> answer(total);
    for (auto _ : state)
    {
        if (!PlainRoundTrip(link, frame, answer))
        {
            state.SkipWithError("exchange failed");
            break;
        }
    }
    shutdown(link.clientFd, SHUT_RDWR);
    reader.join();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * state.range(0));
}
BENCHMARK(BM_PlainSendRecvExchange)->Arg(64)->Arg(2048)->Arg(65536)->Arg(1 << 20)->UseRealTime();

// Both exchanges on two pairs in alternating short batches, so a burst of
// load on a busy machine falls on both alike. Reports the median batch time
// per round trip of each and their ratio (plain / framed, 1 = as fast as
// plain); the benchmark time itself is that of the framed batches.
static void BM_FramedAgainstPlain(benchmark::State& state)
{
    constexpr int kBatch = 16;
    Loopback framedLink;
    Loopback plainLink;
    if (!framedLink.server || !plainLink.server)
    {
        state.SkipWithError("no loopback connection");
        return;
    }
    const size_t size = static_cast<size_t>(state.range(0));
    const CRequest request = FramedRequest(size);
    const std::vector<unsigned char> frame(PlainTotal(size), 0x5A);
    std::thread framedReader([&] { ServeFramed(framedLink, size); });
    std::thread plainReader([&] { ServePlain(plainLink, frame.size()); });
    CIntegrationProtocol protocol;
    CRequest answer;
    std::vector<unsigned char> plainAnswer(frame.size());
    std::vector<double> framedTimes;
    std::vector<double> plainTimes;
    bool plainFirst = false;
    for (auto _ : state)
    {
        double seconds[2] = {0, 0};
        bool ok = true;
        for (int turn = 0; turn < 2 && ok; ++turn)
        {
            const bool plain = (turn == 0) == plainFirst;
            const auto begin = std::chrono::steady_clock::now();
            for (int i = 0; i < kBatch && ok; ++i)
            {
                ok = plain ? PlainRoundTrip(plainLink, frame, plainAnswer)
                           : FramedRoundTrip(protocol, framedLink, request, answer);
            }
            seconds[plain ? 1 : 0] =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() / kBatch;
        }
        if (!ok)
        {
            state.SkipWithError("exchange failed");
            break;
        }
        plainFirst = !plainFirst;
        framedTimes.push_back(seconds[0]);
        plainTimes.push_back(seconds[1]);
        state.SetIterationTime(seconds[0] * kBatch);
    }
    framedLink.client->Close();
    shutdown(plainLink.clientFd, SHUT_RDWR);
    framedReader.join();
    plainReader.join();
    const double framed = Median(framedTimes);
    const double plain = Median(plainTimes);
    state.counters["framed_us"] = framed * 1e6;
    state.counters["plain_us"] = plain * 1e6;
    state.counters["ratio"] = framed > 0 ? plain / framed : 0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBatch * 2 * state.range(0));
}
BENCHMARK(BM_FramedAgainstPlain)->Arg(64)->Arg(2048)->Arg(65536)->Arg(1 << 20)->UseManualTime();

BENCHMARK_MAIN();

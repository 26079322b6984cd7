// bench-libs: zav_communication zav_framework
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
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

// Into a byte on the stack, as the baseline's client reads its answer.
bool WaitForAck(CCommunicationInterface& client)
{
    unsigned char ack = 0;
    unsigned int got = 0;
    return client.ReceiveInto(&ack, 1, got) == 1 && got == 1;
}
} // namespace

// One framed request from the client, read whole by the server thread,
// answered with one byte: one round trip.
static void BM_IntegrationFrameExchange(benchmark::State& state)
{
    Loopback link;
    if (!link.server)
    {
        state.SkipWithError("no loopback connection");
        return;
    }
    CRequest request(9027);
    CHeader header;
    header.SetVersion(4);
    header.SetMessageId(9027);
    request.SetHeader(header);
    request.SetContent(Content(static_cast<size_t>(state.range(0))));

    std::thread reader(
        [&]
        {
            CIntegrationProtocol protocol;
            const CByteBuffer ack(static_cast<unsigned char>(1));
            CRequest in;
            while (protocol.ReadData(link.server.get(), in) == 1 && link.server->Send(ack) == 1)
            {
            }
        });
    CIntegrationProtocol protocol;
    for (auto _ : state)
    {
        if (protocol.SendData(link.client.get(), request) != 1 || !WaitForAck(*link.client))
        {
            state.SkipWithError("exchange failed");
            break;
        }
    }
    link.client->Close();
    reader.join();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_IntegrationFrameExchange)->Arg(64)->Arg(2048)->Arg(65536)->Arg(1 << 20)->UseRealTime();

// The floor: the same bytes (content plus 14 bytes of framing) and the same
// one-byte answer with plain blocking send and recv on the same kind of pair.
static void BM_PlainSendRecvExchange(benchmark::State& state)
{
    Loopback link;
    if (!link.server)
    {
        state.SkipWithError("no loopback connection");
        return;
    }
    const size_t total = static_cast<size_t>(state.range(0)) + 14;
    const std::vector<unsigned char> frame(total, 0x5A);
    std::thread reader(
        [&]
        {
            std::vector<unsigned char> in(total);
            const unsigned char ack = 1;
            for (;;)
            {
                size_t got = 0;
                while (got < total)
                {
                    const ssize_t n = recv(link.serverFd, in.data() + got, total - got, 0);
                    if (n <= 0)
                    {
                        return;
                    }
                    got += static_cast<size_t>(n);
                }
                if (send(link.serverFd, &ack, 1, MSG_NOSIGNAL) != 1)
                {
                    return;
                }
            }
        });
    for (auto _ : state)
    {
        size_t sent = 0;
        while (sent < total)
        {
            const ssize_t n = send(link.clientFd, frame.data() + sent, total - sent, MSG_NOSIGNAL);
            if (n <= 0)
            {
                break;
            }
            sent += static_cast<size_t>(n);
        }
        unsigned char ack = 0;
        if (sent != total || recv(link.clientFd, &ack, 1, 0) != 1)
        {
            state.SkipWithError("exchange failed");
            break;
        }
    }
    shutdown(link.clientFd, SHUT_RDWR);
    reader.join();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_PlainSendRecvExchange)->Arg(64)->Arg(2048)->Arg(65536)->Arg(1 << 20)->UseRealTime();

BENCHMARK_MAIN();

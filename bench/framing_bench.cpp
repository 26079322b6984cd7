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

// One request frame from a client to a reading server thread, which answers
// with one byte, so each iteration is one framed exchange on a loopback
// connection. The baseline moves the same bytes with plain socket calls.
namespace
{
struct Loopback
{
    Loopback()
    {
        for (int attempt = 0; attempt < 20 && !server; ++attempt)
        {
            const int probe = socket(AF_INET, SOCK_STREAM, 0);
            struct sockaddr_in addr = {};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bind(probe, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr));
            socklen_t length = sizeof(addr);
            getsockname(probe, reinterpret_cast<struct sockaddr*>(&addr), &length);
            close(probe);
            CSocketInterface listener(ntohs(addr.sin_port), PString("127.0.0.1"));
            if (listener.Bind() != 1 || listener.Listen() != 1)
            {
                continue;
            }
            client = std::make_unique<CSocketInterface>(listener.GetPort(), PString("127.0.0.1"));
            CCommunicationInterface* accepted = nullptr;
            if (client->Connect() == 1 && listener.Accept(&accepted) == 1)
            {
                server.reset(accepted);
            }
        }
    }
    std::unique_ptr<CSocketInterface> client;
    std::unique_ptr<CCommunicationInterface> server;
};

CByteBuffer Content(size_t size)
{
    std::vector<unsigned char> bytes(size, 0x5A);
    return CByteBuffer(bytes.data(), static_cast<unsigned int>(bytes.size()));
}

void WaitForAck(CCommunicationInterface& client)
{
    CByteBuffer ack(1u);
    client.Receive(ack);
}
} // namespace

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
            while (protocol.ReadData(link.server.get(), in) == 1)
            {
                link.server->Send(ack);
            }
        });
    CIntegrationProtocol protocol;
    for (auto _ : state)
    {
        protocol.SendData(link.client.get(), request);
        WaitForAck(*link.client);
    }
    link.client->Close();
    reader.join();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_IntegrationFrameExchange)->Arg(64)->Arg(2048)->Arg(65536)->Arg(1 << 20);

static void BM_RawBytesExchange(benchmark::State& state)
{
    Loopback link;
    if (!link.server)
    {
        state.SkipWithError("no loopback connection");
        return;
    }
    // The same byte count as the frame: content plus 14 bytes of framing.
    const unsigned int total = static_cast<unsigned int>(state.range(0)) + 14;
    const CByteBuffer frame = Content(total);

    std::thread reader(
        [&]
        {
            const CByteBuffer ack(static_cast<unsigned char>(1));
            CByteBuffer chunk(65536u);
            for (;;)
            {
                unsigned int got = 0;
                while (got < total)
                {
                    if (link.server->Receive(chunk) != 1)
                    {
                        return;
                    }
                    got += chunk.GetCount();
                }
                link.server->Send(ack);
            }
        });
    for (auto _ : state)
    {
        link.client->Send(frame);
        WaitForAck(*link.client);
    }
    link.client->Close();
    reader.join();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_RawBytesExchange)->Arg(64)->Arg(2048)->Arg(65536)->Arg(1 << 20);

BENCHMARK_MAIN();

// bench-libs: zav_base
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "psocket.h"

namespace
{
// A connected loopback TCP pair: [0] client, [1] server side.
struct Pair
{
    // The address is zero-filled, so bind() gets port 0 and the kernel picks a free one.
    // getsockname() must therefore run before connect(), because it puts the chosen port into the
    // same address structure.
    Pair()
    {
        const int listener = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(addr);
        bind(listener, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr));
        getsockname(listener, reinterpret_cast<struct sockaddr*>(&addr), &length);
        listen(listener, 1);
        fd[0] = socket(AF_INET, SOCK_STREAM, 0);
        // A single thread can play both ends because the kernel completes this connection in the
        // listen queue before accept() is called.
        connect(fd[0], reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr));
        fd[1] = accept(listener, nullptr, nullptr);
        close(listener);
        const int on = 1;
        // Only the client end sends, so only it turns off Nagle's algorithm. Otherwise the short
        // tail of a frame could wait for an acknowledgement and the run would time that wait.
        setsockopt(fd[0], IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    }
    ~Pair()
    {
        close(fd[0]);
        close(fd[1]);
    }
    int fd[2];
};

// One request as the integration framing reads it: start byte, 12-byte
// header, then the body in reads of up to 2048 bytes.
template <typename Send, typename Recv> void frameRoundTrip(benchmark::State& state, Send send, Recv recv)
{
    Pair pair;
    const unsigned int body = static_cast<unsigned int>(state.range(0));
    std::vector<char> frame(1 + 12 + body, 'x');
    std::vector<char> in(2048);
    for (auto _ : state)
    {
        // The whole frame goes out before the same thread reads any of it, so it must fit in the
        // socket buffers. The largest here is 1 + 12 + 16384 = 16397 bytes.
        send(pair.fd[0], frame.data(), static_cast<unsigned int>(frame.size()));
        recv(pair.fd[1], in.data(), 1u);
        recv(pair.fd[1], in.data(), 12u);
        for (unsigned int left = body; left > 0;)
        {
            // A body of 4096 takes two reads of 2048 and a body of 64 takes one of 64.
            left -= recv(pair.fd[1], in.data(), left < 2048 ? left : 2048u);
        }
    }
    state.SetBytesProcessed(static_cast<long long>(state.iterations()) *
                            static_cast<long long>(frame.size()));
}

// TCP may deliver fewer bytes than asked for, so this loops until the wanted count is in. With
// ours set, n carries the space left into P_recv and the count received back out.
unsigned int recvAll(int fd, char* buffer, unsigned int wanted, bool ours)
{
    unsigned int got = 0;
    while (got < wanted)
    {
        unsigned int n = wanted - got;
        if (ours)
        {
            P_recv(fd, buffer + got, &n);
        }
        else
        {
            n = static_cast<unsigned int>(read(fd, buffer + got, n));
        }
        got += n;
    }
    return got;
}
} // namespace

static void BM_FrameRawSyscalls(benchmark::State& state)
{
    frameRoundTrip(
        state, [](int fd, const char* data, unsigned int n) { write(fd, data, n); },
        [](int fd, char* buffer, unsigned int n) { return recvAll(fd, buffer, n, false); });
}
BENCHMARK(BM_FrameRawSyscalls)->Arg(64)->Arg(4096)->Arg(16384);

static void BM_FrameSendRecv(benchmark::State& state)
{
    frameRoundTrip(
        state, [](int fd, const char* data, unsigned int n) { P_send(fd, data, n); },
        [](int fd, char* buffer, unsigned int n) { return recvAll(fd, buffer, n, true); });
}
BENCHMARK(BM_FrameSendRecv)->Arg(64)->Arg(4096)->Arg(16384);

BENCHMARK_MAIN();

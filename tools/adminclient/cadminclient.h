#pragma once

#include <cstdint>
#include <string>

// Client side of the administration protocol: one TCP connection to the
// loopback administration port; each call sends one script and reads its
// answer (text, then status: 1 the script ran, 0 it did not).
class CAdminClient
{
public:
    CAdminClient() = default;
    CAdminClient(const CAdminClient&) = delete;
    CAdminClient& operator=(const CAdminClient&) = delete;
    ~CAdminClient();

    // Connects to 127.0.0.1 at port; receives give up after timeoutMs. False
    // with the reason in error.
    bool Connect(unsigned int port, unsigned int timeoutMs, std::string& error);
    // Sends the script; true with the answer and status once an answer came.
    bool Execute(const std::string& script, std::string& answer, int& status, std::string& error);
    // Sends raw bytes as they are (for tests of malformed frames).
    bool SendRaw(const std::string& bytes, std::string& error);
    // Reads one answer frame.
    bool ReadAnswer(std::string& answer, int& status, std::string& error);
    // True when the server closed the connection (or it failed).
    bool IsClosedByPeer(unsigned int timeoutMs);
    void Close();

    // The request frame of a script: header {16, 0, body length}, then one
    // text field.
    static std::string EncodeRequest(const std::string& script);
    // Reads an answer frame; false when it is not one.
    static bool DecodeAnswer(const std::string& frame, std::string& answer, int& status);

private:
    bool ReadExact(size_t count, std::string& out, std::string& error);
    int m_i4Socket = -1;
};

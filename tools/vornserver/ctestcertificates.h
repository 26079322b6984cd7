#pragma once

#include <string>

// Writes a throw-away PKI for local TLS into a folder: "ca.pem", and
// "server.pem"/"server.key" (for localhost and 127.0.0.1) and
// "client.pem"/"client.key" (for the client check), all signed by the CA,
// RSA-2048 and SHA-256, keys unencrypted and owner-only. Empty on success,
// else what failed.
class CTestCertificates
{
public:
    static std::string Write(const std::string& folder, int validDays);
};

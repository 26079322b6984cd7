#pragma once

// The TLS provider of the network library on OpenSSL (pipNptFuncs). Session
// slots hold an SSL_CTX, connection slots an SSL.

#include "npt.h"

int pipNptInitProvider(const void* config, void* provData);
int pipNptCloseProvider(void* provData);
int pipNptInitSession(stKptSlot* session, int32_t type, stKptSlot* privKey, stKptSlot* cert, stKptSlot* trust,
                      const stProtocolsAndCiphers* settings);
int pipNptEndSession(stKptSlot* session);
// Client handshake on the connected socket; the server's certificate must
// name host (a DNS name, or an address in its IP entries or common name).
int pipNptConnect(stKptSlot* session, stKptSlot* conn, int sock, const char* host, char** peerSubject);
int pipNptDisconnect(stKptSlot* conn, int32_t type);
int pipNptListen(stKptSlot* session, stKptSlot* listener, int32_t type);
int pipNptEndListen(stKptSlot* listener);
int pipNptAccept(stKptSlot* listener, stKptSlot* conn);
int pipNptAcceptConnect(stKptSlot* session, stKptSlot* conn, int32_t type, int sock, char** peerSubject,
                        char* address, uint32_t addressLen);
int pipNptWrite(stKptSlot* conn, const uint8_t* data, uint32_t len);
int pipNptRead(stKptSlot* conn, uint8_t* buffer, uint32_t* len);

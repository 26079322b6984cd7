#pragma once

// Return record of the plain functions: the caller-owned 256-character
// message buffer that a failing function fills with its failure text.
constexpr unsigned int P_RETURNINFO_SIZE = 256;

struct stP_RETURNINFO
{
    char m_szMessage[P_RETURNINFO_SIZE];
};

// Copies text into the 256-character buffer, cut to 255 characters and
// zero-filled behind it. 1; -1 for a null pointer or an empty text, the buffer
// then unchanged.
int P_setInfoMessage(const char* text, char* buffer);

// Memory-leak report hooks; nothing to do on this platform. 1.
int P_setReportMode();
int P_dumpMemoryLeaks();

// Platform code: 1 on this platform.
int P_getOSPlatform();

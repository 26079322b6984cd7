#pragma once

// Code-page conversions. The system code page is UTF-8 here, taken as
// compatible with ASCII and ISO 8859-15, so these are copies; EBCDIC is not
// supported.

// In place; nothing to do. Clears the message buffer when one is given. 1.
int P_systemToAscii(char* text, unsigned int* length, char* message);
int P_asciiToSystem(char* text, unsigned int* length, char* message);

// Zero-fills the whole *outlen bytes of out, copies the n input bytes and
// sets *outlen = n. 1; 0 for a null pointer or *outlen below n.
int P_utf8ToSystem(const char* input, unsigned int n, char* out, unsigned int* outlen);
int P_ISO8859_15ToSystem(const char* input, unsigned int n, char* out, unsigned int* outlen);

// As P_utf8ToSystem, except that a null out asks whether a conversion is
// needed: *outlen = 0 and 1. -1 for a null outlen. The last argument of
// P_systemToUtf8 is not used (callers pass 0).
int P_systemToUtf8(const char* input, unsigned int n, char* out, unsigned int* outlen, int unused);
int P_systemToISO8859_15(const char* input, unsigned int n, char* out, unsigned int* outlen);

// Not supported here: "Not supported!" into the message buffer; -9.
int P_asciiToEbcdic(char* text, unsigned int length, char* message);
int P_ebcdicToAscii(char* text, unsigned int length, char* message);

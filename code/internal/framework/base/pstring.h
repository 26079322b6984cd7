#pragma once

#include "cbytebuffer.h"

// The string class of every layer: a CByteBuffer holding the text bytes and
// one terminating zero. Bytes in the system code page (UTF-8 here); no
// operation interprets multi-byte sequences.
class PString
{
public:
    static const unsigned int m_ui4DefaultSize = 32;
    static const int npos = -1;

    PString();
    PString(const char* text);
    PString(char c);
    PString(int value);
    PString(unsigned int value);
    PString(long long value);
    PString(const PString& other);
    PString& operator=(const PString& other);
    virtual ~PString();

    unsigned int size() const;
    unsigned int length() const { return size(); }
    const char* c_str() const;
    char& operator[](int index);
    const char& operator[](int index) const;

    bool operator==(const PString& other) const;
    bool operator!=(const PString& other) const { return !(*this == other); }
    bool operator<(const PString& other) const;
    bool operator>(const PString& other) const;

    int find_first(char c) const;
    // Highest index from size()-1 down to 1; index 0 is not examined.
    int find_last_of(char c) const;
    // len is compared unsigned: -1 and every negative length take the rest.
    PString substr(unsigned int pos, int len) const;

    int erase(unsigned int pos);
    int TrimLeft(char c);
    int TrimRight(char c);
    int Trim(char c);
    PString& operator+=(const PString& other);
    int Append(unsigned int n, const char* text);
    int Append(unsigned int n, char c);
    int append(unsigned int n, char c) { return Append(n, c); }
    int Replace(const PString& pattern, const PString& replacement);
    int TranslateToXMLEsc();

    int ToInt(unsigned int& value) const;
    int ToInt(int& value) const;
    int ToOctal(long long& value) const;
    int ToInt8(long long& value) const;
    int EncodeBase64();
    int DecodeBase64();
    // Text encoding of binary data without zero bytes and apostrophes.
    int EncodeBinary(const unsigned char* data, unsigned int count);
    int DecodeBinary(unsigned char* out, unsigned int capacity, unsigned int* outlen) const;
    int ToUTF8();
    int ToSystem();

    // The characters and their terminator.
    const CByteBuffer& GetBuffer() const { return m_buffer; }

private:
    CByteBuffer m_buffer;
};

PString operator+(const PString& a, const PString& b);

#pragma once

#include "cbytebuffer.h"

// The string class of every layer: a CByteBuffer holding the text bytes and
// one terminating zero (count = length + 1). Bytes in the system code page
// (UTF-8 here); no operation interprets multi-byte sequences.
// An empty string may own no storage at all (count 0): every empty value made
// by a constructor, a copy of an empty string, a moved-from string. The first
// write allocates (at least m_ui4DefaultSize bytes); a string that once had
// storage keeps it when it becomes empty.
class PString
{
public:
    static constexpr unsigned int m_ui4DefaultSize = 32;
    static constexpr int npos = -1;

    // The empty text, without storage.
    PString();
    // Null or empty gives the empty text without storage.
    PString(const char* text);
    // c = 0 gives the empty text.
    PString(char c);
    // Decimal text of the value.
    PString(int value);
    PString(unsigned int value);
    PString(long value);
    PString(unsigned long value);
    PString(long long value);
    PString(unsigned long long value);
    PString(const PString& other);
    // The source is left as the empty text.
    PString(PString&& other) noexcept;
    PString& operator=(const PString& other);
    PString& operator=(PString&& other) noexcept;
    virtual ~PString();

    unsigned int size() const;
    unsigned int length() const { return size(); }
    // Valid until the string changes; never null.
    const char* c_str() const;
    // Unchecked: the caller keeps the index below size(). The writable form
    // gives an empty string storage first, so index 0 is its terminator.
    char& operator[](int index);
    const char& operator[](int index) const;

    bool operator==(const PString& other) const;
    bool operator!=(const PString& other) const { return !(*this == other); }
    // Byte-wise over unsigned bytes; a proper prefix is less.
    bool operator<(const PString& other) const;
    bool operator>(const PString& other) const;

    // Lowest index of c, else npos.
    int find_first(char c) const;
    // Highest index from size()-1 down to 1; index 0 is not examined.
    int find_last_of(char c) const;
    // From pos, at most len characters; len is compared unsigned, so -1 and
    // every negative length take the rest. Empty when pos >= size().
    PString substr(unsigned int pos, int len) const;

    // Cuts the text to pos characters; pos >= size() changes nothing. 1.
    int erase(unsigned int pos);
    int TrimLeft(char c);
    int TrimRight(char c);
    int Trim(char c);
    PString& operator+=(const PString& other);
    // The first n characters of text, zero bytes among them skipped. 1.
    int Append(unsigned int n, const char* text);
    // c repeated n times; c = 0 appends nothing. 1.
    int Append(unsigned int n, char c);
    int append(unsigned int n, char c) { return Append(n, c); }
    // Every leftmost, non-overlapping occurrence; an empty pattern does
    // nothing. 1.
    int Replace(const PString& pattern, const PString& replacement);
    // & < > ' " to their XML entities. 1.
    int TranslateToXMLEsc();

    // Low 32 bits of strtol (base 10). 1; 0 for a text above 10 characters
    // (the signed form also takes 11 starting with "-"), value unchanged.
    int ToInt(unsigned int& value) const;
    int ToInt(int& value) const;
    // strtol base 8. 1; 0 above 20 characters.
    int ToOctal(long long& value) const;
    // Stream extraction of a 64-bit integer; 1 also when it fails; 0 above
    // 20 characters.
    int ToInt8(long long& value) const;
    // Replaces the text by the base64 of its bytes. The encoder's result.
    int EncodeBase64();
    // Replaces the base64 text by the decoded bytes up to their first zero
    // byte; on a decoding failure by what was decoded before it. The
    // decoder's result.
    int DecodeBase64();
    // Text encoding of binary data without zero bytes and apostrophes: a base
    // character, then one character per byte (escape 1 for three values).
    // 1; -1 for null data or count 0, text unchanged.
    int EncodeBinary(const unsigned char* data, unsigned int count);
    // 1 with *outlen bytes; -1 for null out/outlen or capacity 0; 0 when the
    // bytes do not fit (*outlen 0); -43 for an escape without its character.
    int DecodeBinary(unsigned char* out, unsigned int capacity, unsigned int* outlen) const;
    // System code page and UTF-8 are the same here. 1.
    int ToUTF8();
    int ToSystem();

    // The characters and their terminator; no bytes (count 0, no data) for an
    // empty string without storage.
    const CByteBuffer& GetBuffer() const { return m_buffer; }

private:
    friend class CByteBuffer;

    // Replaces the text by n bytes (no zero among them, never our own
    // bytes); n = 0 allocates nothing for a string without storage.
    void SetText(const char* text, unsigned int n);
    // Gives a string without storage a block of max(count, default) bytes.
    void Reserve(unsigned int count);
    // Appends n bytes (no zero among them).
    void AppendRaw(const char* text, unsigned int n);
    // An empty string without storage gets it, holding the terminator.
    void EnsureStorage();

    CByteBuffer m_buffer;
};

PString operator+(const PString& a, const PString& b);

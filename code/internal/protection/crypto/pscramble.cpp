/*
 * Scrambles data into persistent records and reads them back, running the shared record code with
 * a triple DES built on P_Encrypt and P_Decrypt. Two formats sit on such records: a wrapped key,
 * whose SHA-1 covers its clear head and inner record, and a user and password file. A null out
 * buffer asks a scramble or unscramble call for the size, and a second call does the work. Clear
 * data is held in buffers that wipe themselves, except that wrapping builds the clear key in the
 * caller's buffer and scrambles it in place.
 */
#include "pscramble.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <openssl/crypto.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "creturncode.h"
#include "pcryptoctx.h"
#include "pcryptoutil.h"
#include "pdigest.h"
#include "scrcore.h"

namespace
{

constexpr unsigned int WRAP_HEAD = 6;    // 00 01 and the export format
constexpr unsigned int INNER_FIXED = 19; // props, 3, 6, L, "PIP", "AES256"
constexpr unsigned int WRAP_EXPORT_FORMAT = 4;
constexpr unsigned int PERSISTENT_MAX_RECORD = 12 + SCR_MAX_DATA + 8;

// Buffer that is wiped before it is released.
class CSecretBuffer
{
public:
    explicit CSecretBuffer(size_t size) : m_data(size) {}
    ~CSecretBuffer() { OPENSSL_cleanse(m_data.data(), m_data.size()); }
    CSecretBuffer(const CSecretBuffer&) = delete;
    CSecretBuffer& operator=(const CSecretBuffer&) = delete;
    unsigned char* data() { return m_data.data(); }
    size_t size() const { return m_data.size(); }

private:
    // The size is fixed at construction; growing the vector would release the old block without
    // wiping it.
    std::vector<unsigned char> m_data;
};

// Zero-fills dest and copies n bytes, keeping room for the terminator: a destSize of 8 takes at
// most 7 characters. An empty src counts as an invalid parameter.
int strncpyChecked(char* dest, unsigned int destSize, const char* src, unsigned int n)
{
    if (dest == nullptr || src == nullptr || destSize == 0 || n == 0)
    {
        return RC_INVALID_PARAMETER;
    }
    if (n >= destSize)
    {
        return RC_BUFFER_TOO_SMALL;
    }
    memset(dest, 0, destSize);
    memcpy(dest, src, n);
    return RC_SUCCESS;
}

} // namespace

// Joins the three 8-byte parts into one 24-byte key. No padding is added, so length has to be
// whole 8-byte blocks, and any other length coming out counts as failure. The key parts are wiped
// on success and failure alike, so callers must pass copies.
int P_scrDes3Encrypt(const unsigned char* in, unsigned char* out, unsigned int length, unsigned char* key1,
                     unsigned char* key2, unsigned char* key3, const unsigned char* iv, int direction)
{
    stP_KEY key;
    memset(&key, 0, sizeof(key));
    key.m_eAlgorithm = QID_3DES_CBC;
    key.m_eIvType = IV_NONE;
    key.m_eChecksumType = CHECKSUM_NONE;
    key.m_ePaddingType = PADDING_NONE;
    key.m_key.m_ui4Length = 24;
    memcpy(key.m_key.m_abData, key1, 8);
    memcpy(key.m_key.m_abData + 8, key2, 8);
    memcpy(key.m_key.m_abData + 16, key3, 8);
    unsigned char chain[8];
    memcpy(chain, iv, sizeof(chain));
    unsigned int outLength = length;
    int rc = direction == 1 ? P_Encrypt(&key, chain, sizeof(chain), in, length, out, &outLength, nullptr)
                            : P_Decrypt(&key, chain, sizeof(chain), in, length, out, &outLength, nullptr);
    OPENSSL_cleanse(&key, sizeof(key));
    OPENSSL_cleanse(key1, 8);
    OPENSSL_cleanse(key2, 8);
    OPENSSL_cleanse(key3, 8);
    return rc == RC_SUCCESS && outLength == length ? 1 : 0;
}

void P_scrPrepKeys200(unsigned char* key)
{
    scrPrepareKey(SCR_METHOD_200, key);
}

void P_scrPrepKeys201(unsigned char* key)
{
    scrPrepareKey(SCR_METHOD_201, key);
}

void P_scrPrepKeys202to205(int method, unsigned char* key)
{
    // Methods outside the range fall back on 205 instead of failing: 203 stays 203, 210 becomes
    // 205.
    scrPrepareKey(method >= SCR_METHOD_202 && method <= SCR_METHOD_204 ? method : SCR_METHOD_205, key);
}

void P_scrPrepKeys230to235(int method, unsigned char* key)
{
    scrPrepareKey(method >= SCR_METHOD_230 && method < SCR_METHOD_235 ? method : SCR_METHOD_235, key);
}

int P_scrPersistentScrambleFormat(const void* data, unsigned int dataLength, void* out,
                                  unsigned int* outLength, int method)
{
    return scrPersistentScrambleWith(P_scrDes3Encrypt, data, dataLength, method, out, outLength);
}

int P_scrPersistentScramble(const void* data, unsigned int dataLength, void* out, unsigned int* outLength)
{
    return P_scrPersistentScrambleFormat(data, dataLength, out, outLength, SCR_METHOD_201);
}

int P_scrPersistentUnscramble(const void* record, unsigned int recordLength, void* out,
                              unsigned int* outLength)
{
    return scrPersistentUnscrambleWith(P_scrDes3Encrypt, record, recordLength, out, outLength);
}

int P_PersistentScramble(const void* data, int dataLength, void* out, unsigned int* outLength,
                         stP_RETURNINFO* msg)
{
    (void)msg;
    if (dataLength < 0)
    {
        return RC_DATA_LENGTH_INVALID;
    }
    return P_scrPersistentScramble(data, static_cast<unsigned int>(dataLength), out, outLength);
}

int P_PersistentUnscramble(const void* record, int recordLength, void* out, unsigned int* outLength)
{
    if (recordLength < 0)
    {
        return RC_DATA_LENGTH_INVALID;
    }
    return P_scrPersistentUnscramble(record, static_cast<unsigned int>(recordLength), out, outLength);
}

// Builds head, fixed fields, key and digest in out, then scrambles all but the head in place. key
// must not overlap out, because the fixed fields are written before the key is copied.
int P_WrapScrambleKey(const unsigned char* key, unsigned int keyLength, unsigned char* out,
                      unsigned int* outLength, stP_RETURNINFO* msg)
{
    if (key == nullptr || outLength == nullptr)
    {
        P_cryptoSetMsg(msg, "Null input");
        return RC_INVALID_PARAMETER;
    }
    if (keyLength < 1 || keyLength > SCR_MAX_DATA)
    {
        P_cryptoSetMsg(msg, "Invalid input length");
        return RC_DATA_LENGTH_INVALID;
    }
    // For a 32-byte key inner is 32 + 19 + 20 = 71, padding adds 1, and 6 + 12 + 72 gives 90. A
    // 33-byte key makes inner 72, already whole blocks, which still gets 8 more: 98 bytes.
    const unsigned int inner = keyLength + INNER_FIXED + P_SHA1_LENGTH;
    const unsigned int recordLength = WRAP_HEAD + 12 + inner + (8 - inner % 8);
    if (out == nullptr)
    {
        *outLength = recordLength;
        return RC_SUCCESS;
    }
    // Key, fixed fields and digest share one record, so the longest key that can be wrapped is
    // SCR_MAX_DATA - 39 bytes.
    if (inner > SCR_MAX_DATA)
    {
        return RC_DATA_LENGTH_INVALID; // what the scrambling step would say
    }
    if (*outLength < recordLength)
    {
        P_cryptoSetMsg(msg, "Out buffer too small");
        return RC_BUFFER_TOO_SMALL;
    }
    out[0] = 0x00;
    out[1] = 0x01;
    P_cryptoPutBe32(out + 2, WRAP_EXPORT_FORMAT);
    unsigned char* r = out + WRAP_HEAD;
    P_cryptoPutBe32(r, 0); // key properties: none known here, and the reader ignores them
    r[4] = 3;
    r[5] = 6;
    P_cryptoPutBe32(r + 6, keyLength);
    memcpy(r + 10, "PIP", 3);
    memcpy(r + 13, "AES256", 6);
    memcpy(r + INNER_FIXED, key, keyLength);
    // Taken before the scrambling overwrites the clear bytes. Head, fixed fields and key lie side
    // by side in out, 57 bytes for a 32-byte key, so one call covers them.
    P_SHA1(out, WRAP_HEAD + INNER_FIXED + keyLength, r + INNER_FIXED + keyLength);
    unsigned int scrambled = *outLength - WRAP_HEAD;
    int rc = P_scrPersistentScrambleFormat(r, inner, r, &scrambled, SCR_METHOD_203);
    if (rc != RC_SUCCESS)
    {
        // The clear key was written into out to be scrambled in place.
        OPENSSL_cleanse(r, inner);
        return rc;
    }
    *outLength = WRAP_HEAD + scrambled;
    return rc;
}

// Copies the key out only after lengths and digest hold. The method is read from the record, so
// wrapped keys of persistent methods other than 203 are read too. A null key still runs all checks
// and yields the length.
int P_UnscrambleWrappedKey(const unsigned char* record, unsigned int recordLength, unsigned char* key,
                           unsigned int* keyLength, stP_RETURNINFO* msg)
{
    if (record == nullptr || keyLength == nullptr)
    {
        P_cryptoSetMsg(msg, "Null input");
        return RC_INVALID_PARAMETER;
    }
    // The least that passes is 26 bytes: the 6-byte head, a 12-byte record head and one 8-byte
    // block.
    if (recordLength <= 25)
    {
        P_cryptoSetMsg(msg, "Invalid input length");
        return RC_INVALID_PARAMETER;
    }
    if (record[0] != 0x00 || record[1] != 0x01)
    {
        P_cryptoSetMsg(msg, "Invalid version");
        return RC_INVALID_FORMAT;
    }
    if (P_cryptoGetBe32(record + 2) != WRAP_EXPORT_FORMAT)
    {
        P_cryptoSetMsg(msg, "Unsupported export format");
        return RC_INVALID_FORMAT;
    }
    const unsigned int scrambledLength = recordLength - WRAP_HEAD;
    if (scrambledLength > PERSISTENT_MAX_RECORD)
    {
        P_cryptoSetMsg(msg, "Key unscrambling failed");
        return RC_INVALID_FORMAT;
    }
    // Head and inner record side by side, so that the digest runs over one buffer.
    CSecretBuffer plain(WRAP_HEAD + scrambledLength);
    memcpy(plain.data(), record, WRAP_HEAD);
    unsigned int innerLength = scrambledLength;
    if (P_scrPersistentUnscramble(record + WRAP_HEAD, scrambledLength, plain.data() + WRAP_HEAD,
                                  &innerLength) != RC_SUCCESS)
    {
        P_cryptoSetMsg(msg, "Key unscrambling failed");
        return RC_INVALID_FORMAT;
    }
    const unsigned char* inner = plain.data() + WRAP_HEAD;
    // 64-bit sums: the length fields come from outside and must not wrap.
    const uint64_t start = innerLength >= 10 ? 10u + inner[4] + inner[5] : UINT64_MAX;
    // Below 10 bytes there are no complete length fields to read; start is then the largest value
    // and fails the next test.
    const uint64_t length = innerLength >= 10 ? P_cryptoGetBe32(inner + 6) : 0;
    // With the writer's fields start is 10 + 3 + 6 = 19; a 32-byte key then ends at 51 and its
    // digest at 71, which is innerLength.
    if (start >= innerLength || start + length > innerLength)
    {
        P_cryptoSetMsg(msg, "Invalid key data");
        return RC_INVALID_FORMAT;
    }
    // The writers put the SHA-1 of head and inner record behind the key;
    // a damaged key must not be used to protect data.
    unsigned char digest[P_SHA1_LENGTH];
    if (start + length + P_SHA1_LENGTH > innerLength ||
        CRYPTO_memcmp(P_SHA1(plain.data(), static_cast<unsigned int>(WRAP_HEAD + start + length), digest),
                      inner + start + length, P_SHA1_LENGTH) != 0)
    {
        P_cryptoSetMsg(msg, "Invalid key data");
        return RC_INVALID_FORMAT;
    }
    if (key != nullptr)
    {
        if (*keyLength < length)
        {
            P_cryptoSetMsg(msg, "Out buffer too small");
            return RC_BUFFER_TOO_SMALL;
        }
        memcpy(key, inner + start, static_cast<size_t>(length));
    }
    *keyLength = static_cast<unsigned int>(length);
    return RC_SUCCESS;
}

int P_ScrambleUserPasswordFile(const char* path, const char* user, unsigned int userLength,
                               const char* password, unsigned int passwordLength, stP_RETURNINFO* msg)
{
    if (path == nullptr || *path == '\0' || user == nullptr || userLength == 0 || password == nullptr ||
        passwordLength == 0)
    {
        P_cryptoSetMsg(msg, "Null input");
        return RC_INVALID_PARAMETER;
    }
    // A 64-bit sum, so that two large lengths cannot wrap below the limit. "joe" and "secret" give
    // 3 + 1 + 6 = 10 bytes, which make a record of 12 + 16 = 28.
    const uint64_t textLength = uint64_t(userLength) + 1 + passwordLength;
    if (textLength > SCR_MAX_DATA)
    {
        P_cryptoSetMsg(msg, "Invalid input length");
        return RC_DATA_LENGTH_INVALID;
    }
    CSecretBuffer text(static_cast<size_t>(textLength));
    memcpy(text.data(), user, userLength);
    // The reader splits at the first newline, so the user name must not contain one, while the
    // password may.
    text.data()[userLength] = '\n';
    memcpy(text.data() + userLength + 1, password, passwordLength);
    unsigned int recordLength = 0;
    P_scrPersistentScramble(text.data(), static_cast<unsigned int>(textLength), nullptr, &recordLength);
    CSecretBuffer record(recordLength);
    int rc = P_scrPersistentScramble(text.data(), static_cast<unsigned int>(textLength), record.data(),
                                     &recordLength);
    if (rc != RC_SUCCESS)
    {
        P_cryptoSetMsg(msg, "Could not scramble file contents.");
        return rc;
    }
    // Owner-only, and never a torn file: write a temporary file, then rename it.
    std::string temp = std::string(path) + ".XXXXXX";
    // The temporary file stands in the target's directory, so that rename can replace the old file
    // in a single step. mkstemp writes the chosen name into temp.
    int fd = mkstemp(&temp[0]);
    if (fd < 0)
    {
        P_cryptoSetMsg(msg, "Could not create the file.");
        return errno == EACCES ? RC_ACCESS_DENIED : RC_FAILED;
    }
    bool ok = fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    size_t done = 0;
    while (ok && done < recordLength)
    {
        ssize_t n = write(fd, record.data() + done, recordLength - done);
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n <= 0)
        {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // Flushed before the rename, so that the final name does not come to point at contents a crash
    // could still lose.
    ok = ok && fsync(fd) == 0;
    // close comes first in the expression, so the descriptor is closed even after a failed write.
    ok = close(fd) == 0 && ok;
    // After a failed write rename is not tried; the old file stays and the temporary one is
    // removed.
    if (!ok || rename(temp.c_str(), path) != 0)
    {
        unlink(temp.c_str());
        P_cryptoSetMsg(msg, "Could not write the file.");
        return RC_FAILED;
    }
    return RC_SUCCESS;
}

int P_UnscrambleUserPasswordFile(const char* path, char* user, unsigned int userSize, char* password,
                                 unsigned int passwordSize, stP_RETURNINFO* msg)
{
    if (path == nullptr || *path == '\0' || user == nullptr || userSize == 0 || password == nullptr ||
        passwordSize == 0)
    {
        P_cryptoSetMsg(msg, "Null input");
        return RC_INVALID_PARAMETER;
    }
    struct stat st;
    if (stat(path, &st) != 0)
    {
        P_cryptoSetMsg(msg, "The specified file could not be found.");
        return errno == ENOENT ? RC_NOT_FOUND : errno == EACCES ? RC_ACCESS_DENIED : RC_FAILED;
    }
    P_FilePtr file(fopen(path, "rb"));
    if (!file)
    {
        P_cryptoSetMsg(msg, "The specified file could not be opened for reading.");
        return errno == ENOENT ? RC_NOT_FOUND : errno == EACCES ? RC_ACCESS_DENIED : RC_FAILED;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size > PERSISTENT_MAX_RECORD)
    {
        P_cryptoSetMsg(msg, "Could not unscramble file contents.");
        return RC_DATA_LENGTH_INVALID;
    }
    // The extra byte keeps the buffer from being empty for a file of 0 bytes, which the
    // unscrambling then refuses as too short.
    CSecretBuffer record(static_cast<size_t>(size) + 1);
    const size_t got = size != 0 ? fread(record.data(), 1, static_cast<size_t>(size), file.get()) : 0;
    if (ferror(file.get()))
    {
        P_cryptoSetMsg(msg, "Could not read any data from the file.");
        return RC_READ_FAILED;
    }
    if (got != size)
    {
        P_cryptoSetMsg(msg, "Could not read all the data from the file.");
        return RC_FAILED;
    }
    unsigned int textLength = 0;
    int rc = P_scrPersistentUnscramble(record.data(), static_cast<unsigned int>(size), nullptr, &textLength);
    // The size query counts the padding: 16 for the 28-byte record of a 10-byte text, where the
    // second call sets the true 10. The extra byte holds the terminator written below.
    CSecretBuffer text(textLength + 1);
    if (rc == RC_SUCCESS)
    {
        rc = P_scrPersistentUnscramble(record.data(), static_cast<unsigned int>(size), text.data(),
                                       &textLength);
    }
    if (rc != RC_SUCCESS)
    {
        P_cryptoSetMsg(msg, "Could not unscramble file contents.");
        return rc;
    }
    text.data()[textLength] = '\0';
    const char* t = reinterpret_cast<const char*>(text.data());
    const char* lf = static_cast<const char*>(memchr(t, '\n', textLength));
    // Text without a newline, or with nothing after it, holds no password. An empty user name
    // passes here and is refused by strncpyChecked.
    if (lf == nullptr || lf + 1 == t + textLength)
    {
        P_cryptoSetMsg(msg, "Could not parse file contents.");
        return RC_PARSE_ERROR;
    }
    const unsigned int userLength = static_cast<unsigned int>(lf - t);
    rc = strncpyChecked(user, userSize, t, userLength);
    // user is already filled when the password turns out not to fit, so callers must go by the
    // result, not the buffer.
    if (rc == RC_SUCCESS)
    {
        rc = strncpyChecked(password, passwordSize, lf + 1, textLength - userLength - 1);
    }
    return rc;
}

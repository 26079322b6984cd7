/*
 * Creates, inverts, loads, saves and signs one codebook through the P_Token functions, and turns
 * their info structures into the object's error. Creating and loading build into a local pointer
 * and end in Take, which replaces the held codebook only on success. Inverting leaves the held
 * codebook alone and returns a new object with the same key. File export and import, encryption
 * and signing use the key; Serialize gives the unencrypted content.
 */
#include "ctokencodebook.h"

#include <cstring>
#include <new>

#include <openssl/crypto.h>

#include "pcryptoctx.h"
#include "pfile.h"

namespace
{
// The context is the CRandomHandler that the create functions pass next to this callback.
int CTokenCodeBook_Random_Callback(unsigned char* buffer, unsigned int length, void* context)
{
    if (context == nullptr)
    {
        return -1;
    }
    return static_cast<CRandomHandler*>(context)->NextBytes(buffer, length);
}

// Without a handler no callback is passed, so the one above is not registered with a null context.
P_TOKEN_RANDOM_FUNC RandomOf(CRandomHandler* random)
{
    return random == nullptr ? nullptr : CTokenCodeBook_Random_Callback;
}

enum eInversion
{
    INVERT_PLAIN,
    INVERT_RANGE,
    INVERT_DECIMAL,
    INVERT_YEAR,
};
} // namespace

// Holds no codebook until a Create or Load call succeeds.
CTokenCodeBook::CTokenCodeBook(const stP_KEY& key) : m_pCodeBook(nullptr), m_stKey(key) {}

CTokenCodeBook::~CTokenCodeBook()
{
    P_TokenDestroyCodeBook(&m_pCodeBook, nullptr);
    // OPENSSL_cleanse is used because a plain memset on an object about to die may be optimised
    // away, leaving the key in memory.
    OPENSSL_cleanse(&m_stKey, sizeof(m_stKey));
}

// Takes ownership of book whatever rc says. On failure it frees what the library may have left
// there, records the error and keeps the old codebook; on success the old one is freed and
// replaced.
int CTokenCodeBook::Take(int rc, STP_TOKENCODEBOOK* book, const stP_RETURNINFO& info)
{
    if (rc != 1)
    {
        P_TokenDestroyCodeBook(&book, nullptr);
        SetErrorInfo(info);
        return rc;
    }
    P_TokenDestroyCodeBook(&m_pCodeBook, nullptr);
    m_pCodeBook = book;
    return 1;
}

int CTokenCodeBook::Create(CRandomHandler* random, unsigned int base, unsigned int digits,
                           unsigned int offset)
{
    stP_RETURNINFO info{};
    STP_TOKENCODEBOOK* book = nullptr;
    const int rc = P_TokenCreateCodeBookAlt(base, digits, &book, &info, offset, RandomOf(random), random);
    return Take(rc, book, info);
}

int CTokenCodeBook::CreateRange(CRandomHandler* random, unsigned int low, unsigned int high)
{
    stP_RETURNINFO info{};
    STP_TOKENCODEBOOK* book = nullptr;
    const int rc = P_TokenCreateCodeBookRange(low, high, &book, &info, RandomOf(random), random);
    return Take(rc, book, info);
}

int CTokenCodeBook::CreateYearCodeBook(CRandomHandler* random, unsigned int first, unsigned int last,
                                       unsigned char mode)
{
    stP_RETURNINFO info{};
    STP_TOKENCODEBOOK* book = nullptr;
    const int rc = P_TokenCreateYearCodeBook(first, last, mode, &book, &info, RandomOf(random), random);
    return Take(rc, book, info);
}

// Sets out to null first, so a caller sees an object only when 1 is returned. The argument is the
// low bound for a range and the index for a decimal inversion; the plain and year kinds ignore it.
int CTokenCodeBook::Invert(CTokenCodeBook*& out, int kind, unsigned int argument)
{
    out = nullptr;
    stP_RETURNINFO info{};
    STP_TOKENCODEBOOK* inverse = nullptr;
    int rc = -1;
    switch (kind)
    {
    case INVERT_PLAIN:
        rc = P_TokenInvertCodeBook(&inverse, m_pCodeBook);
        break;
    case INVERT_RANGE:
        rc = P_TokenInvertCodeBookRange(&inverse, m_pCodeBook, argument);
        break;
    case INVERT_DECIMAL:
        rc = P_TokenInvertCodeBookDecimal(&inverse, m_pCodeBook, argument, 0, &info);
        break;
    // INVERT_YEAR arrives here.
    default:
        rc = P_TokenInvertYearCodeBook(&inverse, m_pCodeBook, &info);
        break;
    }
    if (rc != 1)
    {
        SetErrorInfo(info);
        return rc;
    }
    // The non-throwing new lets the inverse be freed before returning; an exception would leak it.
    auto* copy = new (std::nothrow) CTokenCodeBook(m_stKey);
    if (copy == nullptr)
    {
        P_TokenDestroyCodeBook(&inverse, nullptr);
        return -14;
    }
    // From here the new object owns the inverse and frees it in its destructor.
    copy->m_pCodeBook = inverse;
    out = copy;
    return 1;
}

int CTokenCodeBook::MakeInvertedCopy(CTokenCodeBook*& out)
{
    return Invert(out, INVERT_PLAIN, 0);
}

int CTokenCodeBook::MakeInvertedCopyRange(CTokenCodeBook*& out, unsigned int low)
{
    return Invert(out, INVERT_RANGE, low);
}

int CTokenCodeBook::MakeInvertedCopyDecimal(CTokenCodeBook*& out, unsigned int index, unsigned int /*second*/)
{
    return Invert(out, INVERT_DECIMAL, index);
}

int CTokenCodeBook::MakeInvertedCopyYear(CTokenCodeBook*& out)
{
    return Invert(out, INVERT_YEAR, 0);
}

int CTokenCodeBook::Serialize(CByteBuffer& out)
{
    // The limit keeps the length below within 32 bits: at most 1073741821 entries, which gives 8 +
    // 4 * 1073741821 = 4294967292 bytes.
    if (m_pCodeBook == nullptr || m_pCodeBook->count > (0xFFFFFFFFu - 8) / 4)
    {
        SetErrorInfo(PString("No codebook to serialize"));
        return -1;
    }
    // Eight bytes of head and four per entry, so 1000 entries take 4008 bytes.
    const unsigned int length = 8 + 4 * m_pCodeBook->count;
    CByteBuffer temp(length);
    P_SerializeCodeBook(m_pCodeBook, temp.GetData());
    temp.SetCount(length);
    const int rc = out.Add(temp.GetData(), length);
    // The temporary buffer held the unencrypted codebook, so its whole capacity is wiped whether
    // or not the append worked.
    OPENSSL_cleanse(temp.GetData(), temp.GetCapacity());
    return rc;
}

int CTokenCodeBook::SaveToFile(const PString& path, unsigned char overwrite)
{
    if (path.length() == 0)
    {
        SetErrorInfo(PString("Invalid filename."));
        return -1;
    }
    m_sPath = path;
    unsigned int size = 0;
    // A file counts as existing when its size can be read. Only overwrite == 1 skips the test;
    // Save passes 0 and so refuses to replace a file.
    if (overwrite != 1 && P_getFileSize(path.c_str(), &size) == 1)
    {
        SetErrorInfo(PString("File already exists."));
        return -5;
    }
    FILE* file = nullptr;
    int rc = P_openFile(&file, path.c_str(), "wb");
    if (rc != 1)
    {
        SetErrorInfo(PString("Failed to open codebook file"));
        return rc;
    }
    stP_RETURNINFO info{};
    unsigned int length = 0;
    rc = P_TokenExportCodeBook(m_pCodeBook, &m_stKey, file, &length, &info);
    // Closed before rc is looked at, so a failed export does not leak the handle.
    P_closeFile(&file);
    if (rc != 1)
    {
        SetErrorInfo(info);
    }
    return rc;
}

int CTokenCodeBook::Load(const PString& path)
{
    m_sPath = path;
    unsigned int size = 0;
    // The import needs the size up front, so it is read before the file is opened.
    int rc = P_getFileSize(path.c_str(), &size);
    if (rc != 1)
    {
        return rc;
    }
    FILE* file = nullptr;
    rc = P_openFile(&file, path.c_str(), "rb");
    if (rc != 1)
    {
        return rc;
    }
    rc = Load(file, size);
    P_closeFile(&file);
    return rc;
}

// The caller keeps ownership of the file and closes it. The import uses the object's key, so the
// right key must be set before this call.
int CTokenCodeBook::Load(FILE* file, unsigned int size)
{
    if (file == nullptr)
    {
        return -1;
    }
    stP_RETURNINFO info{};
    STP_TOKENCODEBOOK* book = nullptr;
    const int rc = P_TokenImportCodeBook(&book, &m_stKey, file, size, &info);
    return Take(rc, book, info);
}

// Unlike the file overload, this one passes no key to the import. The position goes in by address,
// so the import can move it past what it reads.
int CTokenCodeBook::Load(const CByteBuffer& buffer, unsigned int& position, unsigned int size)
{
    stP_RETURNINFO info{};
    STP_TOKENCODEBOOK* book = nullptr;
    const int rc =
        P_TokenImportCodeBookEx(&book, buffer.GetData(), buffer.GetCount(), &position, size, &info);
    return Take(rc, book, info);
}

int CTokenCodeBook::SaveCodebookToFile(CByteBuffer data, FILE* file, stP_RETURNINFO* info)
{
    if (file == nullptr)
    {
        return -1;
    }
    // Four letters, then the version as a big-endian 32-bit word.
    const unsigned char head[8] = {'S', 'L', 'T', 'F', 0, 0, 0, P_TOKEN_CODEBOOK_VERSION};
    unsigned int written = 0;
    int rc = P_writeFile(file, head, sizeof(head), &written);
    if (rc != 1)
    {
        if (info != nullptr)
        {
            P_setInfoMessage("Failed to write codebook file header", info->m_szMessage);
        }
        return rc;
    }
    // With no data the head alone is a complete, successful write.
    if (data.GetCount() == 0)
    {
        return 1;
    }
    rc = P_writeFile(file, data.GetData(), data.GetCount(), &written);
    if (rc != 1 && info != nullptr)
    {
        P_setInfoMessage("Failed to write codebook to file", info->m_szMessage);
    }
    return rc;
}

int CTokenCodeBook::EncryptCodebook(CByteBuffer plain, CByteBuffer& out)
{
    // The 20 spare bytes cover padding: under a key from GetCryptoKey, 100 plain bytes become 112,
    // and the buffer holds 120. The length goes in as the room available and comes back as the
    // bytes written.
    CByteBuffer cipher(plain.GetCount() + 20);
    unsigned int length = cipher.GetCapacity();
    stP_RETURNINFO info{};
    const int rc =
        P_Encrypt(&m_stKey, nullptr, 0, plain.GetData(), plain.GetCount(), cipher.GetData(), &length, &info);
    // Wiped before rc is checked, so the plaintext goes on failure too.
    if (plain.GetCount() != 0)
    {
        OPENSSL_cleanse(plain.GetData(), plain.GetCount());
    }
    if (rc != 1)
    {
        SetErrorInfo(info);
        return rc;
    }
    return out.Add(cipher.GetData(), length);
}

int CTokenCodeBook::GetCryptoKey(const CByteBuffer& bytes, int keyId, stP_KEY& key, CError& error)
{
    // This bound protects the memcpy into the fixed key array below. An empty buffer passes and
    // gives a key of length 0.
    if (bytes.GetCount() > P_BLOB_MAX)
    {
        error.SetMessage(CError::eFreeText, "Invalid key buffer size");
        return -16;
    }
    std::memset(&key, 0, sizeof(key));
    key.m_ui4KeyId = static_cast<uint32_t>(keyId);
    key.m_eAlgorithm = QID_AES256_CBC;
    key.m_eIvType = IV_NONE;
    key.m_eChecksumType = CHECKSUM_NONE;
    key.m_ePaddingType = PADDING_PKCS5;
    key.m_key.m_ui4Length = bytes.GetCount();
    if (bytes.GetCount() != 0)
    {
        std::memcpy(key.m_key.m_abData, bytes.GetData(), bytes.GetCount());
    }
    return 1;
}

int CTokenCodeBook::GetSignature(PString& out)
{
    unsigned char signature[64];
    unsigned int length = sizeof(signature);
    stP_RETURNINFO info{};
    // Signs with the raw key bytes, not the whole key structure; the length is the buffer size
    // going in and the signature size coming out.
    const int rc = P_TokenSignCodeBook(m_pCodeBook, &m_stKey.m_key, signature, &length, &info);
    if (rc != 1)
    {
        SetErrorInfo(info);
        return rc;
    }
    return CByteBuffer(signature, length).ToHex(out);
}

// Changes only the key: the held codebook stays as it is, and the next SaveToFile exports it under
// the new key. A file written under the old key must be loaded before this call.
int CTokenCodeBook::ReKey(const stP_KEY& key)
{
    m_stKey = key;
    return 1;
}

// Key-management plug-in stand-in. Keys are random bytes of the length the
// algorithm needs. A session opened with a name keeps its keys as files in
// the folder of that name, which only its owner may write (one file per key
// id, mode 0600, written under a temporary name and moved into place). A
// key is never created over a stored one of the same id (-5); setting a
// key replaces it. A session opened without a name keeps nothing, which is
// what the daemon's per-process session keys need.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#define KMI_EXPORT extern "C" __attribute__((visibility("default")))

namespace
{
constexpr int kSuccess = 1;
constexpr int kFailed = 0;
constexpr int kInvalidParameter = -1;
constexpr int kAlreadyExists = -5;
constexpr int kAccessDenied = -6;
constexpr int kNotFound = -8;
constexpr int kNotSupported = -9;
constexpr int kBufferTooSmall = -16;

constexpr size_t kMaxKeyId = 64;
constexpr size_t kMaxKey = 512;

struct stSession
{
    std::string folder;
};

// Key length for an algorithm id; 0 for ids that take no generated key.
uint32_t keyLength(uint32_t algorithm)
{
    switch (algorithm)
    {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
        return 16;
    case 6:
    case 7:
    case 8:
    case 21:
    case 22:
    case 23: // single DES runs as triple DES with a 24-byte key
    case 31:
    case 32:
    case 33:
    case 35:
    case 36:
        return 24;
    case 11:
    case 12:
    case 13:
    case 15:
    case 16:
    case 17:
    case 110:
    case 115:
    case 116:
    case 46:
    case 48:
        return 32;
    default:
        return 0;
    }
}

// Key ids name files, so only a plain file-name alphabet is accepted.
bool validKeyId(const std::string& id)
{
    if (id.empty() || id.size() > kMaxKeyId || id[0] == '.')
    {
        return false;
    }
    for (char c : id)
    {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == '-' || c == '.';
        if (!ok)
        {
            return false;
        }
    }
    return true;
}

std::string textOf(const char* text, uint32_t length)
{
    if (text == nullptr)
    {
        return std::string();
    }
    const void* end = memchr(text, 0, length);
    return std::string(text, end != nullptr ? static_cast<const char*>(end) - text : length);
}

std::string keyPath(const stSession* session, const std::string& id)
{
    return session->folder + "/" + id + ".key";
}

bool writeAll(int fd, const unsigned char* data, size_t count)
{
    while (count > 0)
    {
        const ssize_t n = write(fd, data, count);
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n <= 0)
        {
            return false;
        }
        data += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

// Writes the key under a temporary name and puts it in place whole. A new
// key (replace false) is linked in, which fails when the id is taken, so of
// two creators of one id only one gets it and a stored key is never lost;
// setting a key (replace true) renames over the old file.
int storeKey(const stSession* session, const std::string& id, const unsigned char* key, uint32_t length,
             bool replace)
{
    std::string temp = session->folder + "/." + id + ".XXXXXX";
    const int fd = mkstemp(&temp[0]); // created 0600
    if (fd < 0)
    {
        return kFailed;
    }
    const bool written = fchmod(fd, 0600) == 0 && writeAll(fd, key, length) && fsync(fd) == 0;
    const bool closed = close(fd) == 0;
    int rc = written && closed ? kSuccess : kFailed;
    if (rc == kSuccess)
    {
        const std::string path = keyPath(session, id);
        if (replace)
        {
            rc = rename(temp.c_str(), path.c_str()) == 0 ? kSuccess : kFailed;
        }
        else if (link(temp.c_str(), path.c_str()) != 0)
        {
            rc = errno == EEXIST ? kAlreadyExists : kFailed;
        }
    }
    // After a rename the name is gone already; after a link it is a second one.
    if (rc != kSuccess || !replace)
    {
        unlink(temp.c_str());
    }
    return rc;
}

int loadKey(const stSession* session, const std::string& id, unsigned char* key, uint32_t size,
            uint32_t* length)
{
    const int fd = open(keyPath(session, id).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
    {
        return errno == ENOENT ? kNotFound : kFailed;
    }
    unsigned char buffer[kMaxKey + 1];
    size_t total = 0;
    int rc = kSuccess;
    while (total < sizeof(buffer))
    {
        const ssize_t n = read(fd, buffer + total, sizeof(buffer) - total);
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n < 0)
        {
            rc = kFailed;
            break;
        }
        if (n == 0)
        {
            break;
        }
        total += static_cast<size_t>(n);
    }
    close(fd);
    if (rc == kSuccess && (total == 0 || total > kMaxKey))
    {
        rc = kFailed;
    }
    if (rc == kSuccess && total > size)
    {
        rc = kBufferTooSmall;
    }
    if (rc == kSuccess)
    {
        memcpy(key, buffer, total);
        *length = static_cast<uint32_t>(total);
    }
    OPENSSL_cleanse(buffer, sizeof(buffer));
    return rc;
}

std::string newKeyId()
{
    unsigned char random[16];
    if (RAND_bytes(random, sizeof(random)) != 1)
    {
        return std::string();
    }
    static const char digits[] = "0123456789ABCDEF";
    std::string id = KMI_KEY_ID_PREFIX "-";
    for (unsigned char b : random)
    {
        id += digits[b >> 4];
        id += digits[b & 15];
    }
    return id;
}
} // namespace

KMI_EXPORT int kmiOpenSession(const char* name, uint32_t nameLength, void** session)
{
    if (session == nullptr || (name == nullptr && nameLength != 0))
    {
        return kInvalidParameter;
    }
    const std::string folder = textOf(name, nameLength);
    if (!folder.empty())
    {
        struct stat st;
        if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        {
            return kNotFound;
        }
        // Others who may write the folder could swap the key files.
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        {
            return kAccessDenied;
        }
    }
    auto* opened = new (std::nothrow) stSession{folder};
    if (opened == nullptr)
    {
        return kFailed;
    }
    *session = opened;
    return kSuccess;
}

KMI_EXPORT int kmiCloseSession(void** session)
{
    if (session == nullptr || *session == nullptr)
    {
        return kInvalidParameter;
    }
    delete static_cast<stSession*>(*session);
    *session = nullptr;
    return kSuccess;
}

KMI_EXPORT int kmiCreateKey(void* session, uint32_t algorithm, uint32_t /*iv*/, uint32_t /*checksum*/,
                            uint32_t /*padding*/, char* keyId, uint32_t keyIdSize, const char* /*text1*/,
                            uint32_t /*length1*/, const char* /*text2*/, uint32_t /*length2*/,
                            const char* text3, uint32_t length3, unsigned char* key, uint32_t keySize,
                            uint32_t* keyLength)
{
    if (session == nullptr || keyId == nullptr || key == nullptr || keyLength == nullptr)
    {
        return kInvalidParameter;
    }
    const auto* s = static_cast<const stSession*>(session);
    // text3 may be the key-id buffer itself: read it before writing there.
    std::string id = textOf(text3, length3);
    if (!id.empty() && !validKeyId(id))
    {
        return kInvalidParameter;
    }
    const uint32_t length = algorithm == 0 ? 1 : ::keyLength(algorithm);
    if (length == 0)
    {
        return kNotSupported;
    }
    if (id.empty())
    {
        id = newKeyId();
    }
    if (id.empty())
    {
        return kFailed;
    }
    if (keySize < length || keyIdSize <= id.size())
    {
        return kBufferTooSmall;
    }
    unsigned char value[kMaxKey] = {};
    if (algorithm != 0 && RAND_bytes(value, static_cast<int>(length)) != 1)
    {
        return kFailed;
    }
    int rc = kSuccess;
    if (!s->folder.empty())
    {
        rc = storeKey(s, id, value, length, false);
    }
    if (rc == kSuccess)
    {
        memcpy(key, value, length);
        *keyLength = length;
        memset(keyId, 0, keyIdSize);
        memcpy(keyId, id.c_str(), id.size());
    }
    OPENSSL_cleanse(value, sizeof(value));
    return rc;
}

KMI_EXPORT int kmiGetKey(void* session, const char* keyId, uint32_t keyIdLength, const char* /*text1*/,
                         uint32_t /*length1*/, const char* /*text2*/, uint32_t /*length2*/,
                         const char* /*text3*/, uint32_t /*length3*/, unsigned char* key, uint32_t keySize,
                         uint32_t* keyLength)
{
    if (session == nullptr || keyId == nullptr || key == nullptr || keyLength == nullptr)
    {
        return kInvalidParameter;
    }
    const auto* s = static_cast<const stSession*>(session);
    const std::string id = textOf(keyId, keyIdLength);
    if (!validKeyId(id))
    {
        return kInvalidParameter;
    }
    if (s->folder.empty())
    {
        return kNotFound;
    }
    return loadKey(s, id, key, keySize, keyLength);
}

KMI_EXPORT int kmiSetKey(void* session, const char* keyId, uint32_t keyIdLength, const unsigned char* key,
                         uint32_t keyLength)
{
    if (session == nullptr || keyId == nullptr || key == nullptr || keyLength == 0 || keyLength > kMaxKey)
    {
        return kInvalidParameter;
    }
    const auto* s = static_cast<const stSession*>(session);
    const std::string id = textOf(keyId, keyIdLength);
    if (!validKeyId(id))
    {
        return kInvalidParameter;
    }
    if (s->folder.empty())
    {
        return kNotSupported;
    }
    return storeKey(s, id, key, keyLength, true);
}

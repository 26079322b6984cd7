#include "ccipherhandler.h"

#include "cbaselogger.h"
#include "ccryptooperation.h"
#include "cmasterkey.h"
#include "creturncode.h"
#include "palgorithm.h"
#include "secretwipe.h"

#include <chrono>

namespace
{
constexpr unsigned int KEY_MIN_LENGTH = 32;
constexpr unsigned int DEFAULT_RETRY_MS = 200;
// Clear for the key itself; plaintext as well, so that GetKey may export it.
constexpr unsigned int SLOT_EXPORT_FORMAT = CPT_EXPORT_CLEAR | CPT_EXPORT_PLAINTEXT;
const char* const KEY_LABEL = "AES256";

void LogFailure(eLogLevelTag level, const char* text, int code)
{
    CBaseLogger::GetInstance()->Log(level, PString(text), code);
}

// Gives a lent slot back however the caller leaves.
class CSlotLease
{
public:
    CSlotLease(CCipherHandler& handler, unsigned int index) : m_handler(handler), m_index(index) {}
    CSlotLease(const CSlotLease&) = delete;
    CSlotLease& operator=(const CSlotLease&) = delete;
    ~CSlotLease() { m_handler.SetFreeToUse(m_index); }

private:
    CCipherHandler& m_handler;
    unsigned int m_index;
};
} // namespace

CCipherHandler::CCipherHandler()
    : m_clProvider(CPT_PIP), m_busy{}, m_bTerminating(false), m_ui1NoKey(0), m_ui4RetryMs(DEFAULT_RETRY_MS)
{
}

CCipherHandler::~CCipherHandler()
{
    for (unsigned int i = 0; i < SLOT_COUNT; ++i)
    {
        m_keys[i].Destroy(PString());
        m_sessions[i].EndSession();
    }
    m_clProvider.Remove();
}

int CCipherHandler::Initialize(const PString& kekId, const CByteBuffer& key)
{
    if (kekId.size() == 0 || key.GetCount() < KEY_MIN_LENGTH)
    {
        return RC_INVALID_PARAMETER;
    }
    m_sKekId = kekId;
    const int rc = InitializeCryptoSessions();
    return rc == RC_SUCCESS ? SetCryptoKey(key) : rc;
}

int CCipherHandler::InitializeCryptoSessions()
{
    int rc = m_clProvider.Initialize();
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    for (CCryptoSession& session : m_sessions)
    {
        rc = session.Initialize(&m_clProvider);
        if (rc != RC_SUCCESS)
        {
            LogFailure(eLogLevelTag::WARNING, "Failed to init crypto session\n", rc);
            return rc;
        }
    }
    return RC_SUCCESS;
}

int CCipherHandler::BuildKeyProperties(CKeyProperties& properties, const PString& keyUid) const
{
    return properties.Initialize(CHECKSUM_CRC32, IV_NONE, QID_AES256_CBC, PADDING_PKCS5, SLOT_EXPORT_FORMAT,
                                 0, PString(KEY_LABEL), keyUid);
}

int CCipherHandler::SetCryptoKey(const CByteBuffer& key)
{
    CKeyProperties properties;
    int rc = BuildKeyProperties(properties, PString());
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    for (unsigned int i = 0; i < SLOT_COUNT; ++i)
    {
        rc = SetInUse(i);
        if (rc != RC_SUCCESS)
        {
            continue;
        }
        CSlotLease lease(*this, i);
        rc = m_keys[i].Initialize(&properties);
        if (rc != RC_SUCCESS)
        {
            LogFailure(eLogLevelTag::SEVERE, "Failed to initialize key. ", rc);
            return rc;
        }
        rc = m_keys[i].SetKey(&m_sessions[i], key);
        if (rc != RC_SUCCESS)
        {
            LogFailure(eLogLevelTag::SEVERE, "Failed to import repository key. ", rc);
            return rc;
        }
        m_keys[i].SetKekId(m_sKekId);
    }
    return rc;
}

int CCipherHandler::Encrypt(CByteBuffer& out, const CByteBuffer& in)
{
    return RunCipher(true, out, in);
}

int CCipherHandler::Decrypt(CByteBuffer& out, const CByteBuffer& in)
{
    return RunCipher(false, out, in);
}

int CCipherHandler::RunCipher(bool encrypt, CByteBuffer& out, const CByteBuffer& in)
{
    unsigned int index = 0;
    int rc = GetFirstFreeToUse(index);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    CSlotLease lease(*this, index);
    const CCryptoOperation operation;
    rc = encrypt ? operation.Encrypt(&m_keys[index], in, out) : operation.Decrypt(&m_keys[index], in, out);
    if (rc != RC_SUCCESS)
    {
        LogFailure(eLogLevelTag::WARNING, encrypt ? "Failed to encrypt\n" : "Failed to decrypt\n", rc);
    }
    return rc;
}

int CCipherHandler::Encrypt(PString& hex, const PString& text)
{
    const PString& plain = text.size() > 0 ? text : PString(" ");
    CByteBuffer in(reinterpret_cast<const unsigned char*>(plain.c_str()), plain.size());
    CByteBuffer out;
    const int rc = Encrypt(out, in);
    WipeSecret(in);
    return rc == RC_SUCCESS ? out.ToHex(hex) : rc;
}

int CCipherHandler::Encrypt(PString& hex, int value)
{
    PString text(value);
    const int rc = Encrypt(hex, text);
    WipeSecret(text);
    return rc;
}

int CCipherHandler::Decrypt(PString& text, const PString& hex)
{
    CByteBuffer in;
    in.ToByte(hex);
    CByteBuffer out;
    const int rc = Decrypt(out, in);
    if (rc == RC_SUCCESS)
    {
        // A text cannot hold zero bytes: they are dropped, in place, so that
        // the only copy of the plaintext made is the caller's text.
        unsigned char* bytes = out.GetData();
        unsigned int kept = 0;
        for (unsigned int i = 0; i < out.GetCount(); ++i)
        {
            if (bytes[i] != 0)
            {
                bytes[kept++] = bytes[i];
            }
        }
        if (kept < out.GetCapacity())
        {
            bytes[kept] = 0;
            text = PString(reinterpret_cast<const char*>(bytes));
        }
        else
        {
            // No room for the terminator (the library always leaves some).
            text = PString();
            text.Append(kept, reinterpret_cast<const char*>(bytes));
        }
    }
    WipeSecret(out);
    if (text == PString(" "))
    {
        text = PString();
    }
    return rc;
}

int CCipherHandler::Decrypt(int& value, const PString& hex)
{
    PString text;
    int rc = Decrypt(text, hex);
    if (rc == RC_SUCCESS)
    {
        rc = text.ToInt(value);
    }
    WipeSecret(text);
    return rc;
}

int CCipherHandler::GetKey(CByteBuffer& out)
{
    unsigned int index = 0;
    int rc = GetFirstFreeToUse(index);
    if (rc != RC_SUCCESS)
    {
        return rc;
    }
    CSlotLease lease(*this, index);
    m_keys[index].SetExportFormat(CPT_EXPORT_PLAINTEXT);
    CKeyProperties exported;
    rc = m_keys[index].Export(nullptr, exported, out);
    m_keys[index].SetExportFormat(SLOT_EXPORT_FORMAT);
    return rc;
}

int CCipherHandler::Loadkey(const PString& masterKeyFile, const PString& text1, const PString& text2,
                            const PString& repositoryKeyFile)
{
    return Loadkey(masterKeyFile, text1, text2, repositoryKeyFile, CByteBuffer(0u));
}

int CCipherHandler::Loadkey(const PString& masterKeyFile, const PString& text1, const PString& text2,
                            const PString& repositoryKeyFile, const CByteBuffer& masterKey)
{
    CByteBuffer masterBytes = masterKey;
    int rc = RC_SUCCESS;
    if (masterBytes.GetCount() == 0)
    {
        masterBytes = CByteBuffer();
        rc = CMasterKey::LoadFromFile(masterKeyFile, masterBytes);
        if (rc != RC_SUCCESS)
        {
            LogFailure(eLogLevelTag::SEVERE,
                       (PString("Failed to load master key from file. File: ") + masterKeyFile).c_str(), rc);
            return rc;
        }
    }
    CMasterKey master;
    rc = master.Import(&m_clProvider, text1, text2, masterBytes);
    WipeSecret(masterBytes);
    if (rc != RC_SUCCESS)
    {
        LogFailure(eLogLevelTag::SEVERE,
                   (PString("Failed to import master key. File: ") + masterKeyFile).c_str(), rc);
        return rc;
    }
    CKeyProperties properties;
    rc = BuildKeyProperties(properties, PString(KEY_LABEL));
    if (rc != RC_SUCCESS)
    {
        LogFailure(eLogLevelTag::SEVERE, "Failed to initialize key properties.", rc);
        return rc;
    }
    for (unsigned int i = 0; i < SLOT_COUNT; ++i)
    {
        rc = SetToUse(i);
        if (rc != RC_SUCCESS)
        {
            continue;
        }
        CSlotLease lease(*this, i);
        CByteBuffer blob(4096u);
        rc = CCryptoKey::LoadFromFile(repositoryKeyFile, blob);
        if (rc != RC_SUCCESS)
        {
            LogFailure(eLogLevelTag::SEVERE, "Failed to load repository key.", rc);
            return rc;
        }
        rc = m_keys[i].Import(&m_sessions[i], &master, &properties, blob);
        WipeSecret(blob);
        if (rc != RC_SUCCESS)
        {
            LogFailure(eLogLevelTag::SEVERE, "Failed to import repository key. ", rc);
            return rc;
        }
    }
    return rc;
}

int CCipherHandler::LoadNullKey()
{
    m_ui1NoKey = 1;
    return RC_SUCCESS;
}

int CCipherHandler::Terminate()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bTerminating = true;
    }
    m_freed.notify_all();
    return RC_SUCCESS;
}

int CCipherHandler::GetFirstFreeToUse(unsigned int& index)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_bTerminating)
    {
        for (unsigned int i = 0; i < SLOT_COUNT; ++i)
        {
            if (m_busy[i] == 0)
            {
                m_busy[i] = 1;
                index = i;
                return RC_SUCCESS;
            }
        }
        m_freed.wait_for(lock, std::chrono::milliseconds(m_ui4RetryMs.load()));
    }
    return RC_FAILED;
}

int CCipherHandler::SetInUse(unsigned int index)
{
    if (index >= SLOT_COUNT)
    {
        return RC_INVALID_PARAMETER;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_bTerminating)
    {
        if (m_busy[index] == 0)
        {
            m_busy[index] = 1;
            return RC_SUCCESS;
        }
        m_freed.wait_for(lock, std::chrono::milliseconds(m_ui4RetryMs.load()));
    }
    return RC_FAILED;
}

int CCipherHandler::SetToUse(unsigned int index)
{
    return SetInUse(index);
}

int CCipherHandler::SetFreeToUse(unsigned int index)
{
    if (index >= SLOT_COUNT)
    {
        return RC_INVALID_PARAMETER;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_busy[index] = 0;
    }
    m_freed.notify_all();
    return RC_FAILED;
}

/*
 * Turns an encrypted random file into a pool in memory and deals it out as a repeating byte
 * sequence. GetBLOB does the loading: it drops the old pool, reads the file with CRandomFile,
 * opens the HSM, decrypts under the key the file's label names and closes the HSM again. NextBytes
 * then serves from the pool without the HSM, moving one position that Begin and End set back to 0.
 * Equal pools give equal bytes as long as the requests since the last reset are the same.
 */
#include "crandomfilehandler.h"

#include "cbaselogger.h"
#include "crandomfile.h"
#include "creturncode.h"
#include "phsm.h"
#include "secretwipe.h"

#include <openssl/crypto.h>

#include <cstring>
#include <string>

namespace
{

void logLine(eLogLevelTag level, const PString& text, int code = RC_SUCCESS)
{
    CBaseLogger::GetInstance()->Log(level, text, code);
}

// The open record holds a copy of the PIN; it is wiped however it ends.
struct stHsmOpenRecord
{
    stP_HSM_CONFIG config{};
    ~stHsmOpenRecord() { OPENSSL_cleanse(&config, sizeof(config)); }
};

} // namespace

CRandomFileHandler::~CRandomFileHandler()
{
    WipeSecret(m_clPool);
}

int CRandomFileHandler::Initialize(const CHsmConfiguration& configuration, const PString& path)
{
    return GetBLOB(configuration, path);
}

int CRandomFileHandler::GetBLOB(const CHsmConfiguration& configuration, const PString& path)
{
    // The old state goes before the first check, so a failure below leaves the handler not
    // initialised instead of serving the previous pool.
    m_ui4Position = 0;
    m_ui1Initialised = 0;
    WipeSecret(m_clPool);
    if (configuration.m_sLibrary.size() == 0 || configuration.m_sUserPin.size() == 0 || path.size() == 0)
    {
        logLine(eLogLevelTag::SEVERE, "Invalid configuration: HSM Libraray or user pin is empty");
        return RC_INVALID_PARAMETER;
    }
    logLine(eLogLevelTag::CONFIG, PString("Using HSM library: ") + configuration.m_sLibrary +
                                      ", slot: " + std::to_string(configuration.m_ui4Slot).c_str());
    CRandomFile file;
    int rc = file.Load(path);
    if (rc != RC_SUCCESS)
    {
        logLine(eLogLevelTag::SEVERE,
                PString("Failed to read random file ") + path + ":" + file.GetErrorText(), rc);
        return rc;
    }
    logLine(eLogLevelTag::CONFIG, PString("Using random file: ") + path);

    stHsmOpenRecord record;
    if (configuration.m_sLibrary.size() > P_HSM_TEXT_SIZE - 1)
    {
        logLine(eLogLevelTag::SEVERE, "Failed to initialize HSM configuration. Library name is too long");
        return RC_BUFFER_TOO_SMALL;
    }
    if (configuration.m_sUserPin.size() > P_HSM_TEXT_SIZE - 2)
    {
        logLine(eLogLevelTag::SEVERE, "Failed to initialize HSM configuration. User pin is too long");
        return RC_BUFFER_TOO_SMALL;
    }
    // The copies leave out the terminating NUL; the record was zero-initialised, so the byte after
    // each text is already 0.
    memcpy(record.config.m_szModulePath, configuration.m_sLibrary.c_str(), configuration.m_sLibrary.size());
    memcpy(record.config.m_szUserPin, configuration.m_sUserPin.c_str(), configuration.m_sUserPin.size());
    record.config.m_ui4SlotId = configuration.m_ui4Slot;

    stP_HSM* hsm = nullptr;
    stP_RETURNINFO info{};
    rc = P_hsmOpen(&record.config, &hsm, &info);
    if (rc != RC_SUCCESS)
    {
        logLine(eLogLevelTag::WARNING, PString("Failed to connect to HSM. ") + info.m_szMessage, rc);
        return rc;
    }
    const CByteBuffer data = file.GetData();
    // Removing block padding never lengthens the data, so a pool as large as the encrypted input
    // has room for the plain bytes. outLength carries the capacity in and the plain length out.
    CByteBuffer pool(data.GetCount());
    unsigned int outLength = pool.GetCapacity();
    const PString label = file.GetLabel();
    logLine(eLogLevelTag::CONFIG, PString("Decrypting BLOB using key label: ") + label);
    rc = P_hsmDecrypt(hsm, label.c_str(), nullptr, 0, data.GetData(), data.GetCount(), pool.GetData(),
                      &outLength, &info);
    if (rc == RC_SUCCESS)
    {
        pool.SetCount(outLength);
        m_clPool = pool;
        m_ui1Initialised = 1;
    }
    else
    {
        logLine(eLogLevelTag::SEVERE,
                PString("Failed to Decrypt BLOB file '") + path + "' using key label " + label + ": " +
                    info.m_szMessage,
                rc);
    }
    // The local pool may hold decrypted bytes on either outcome, so the wipe and the close below
    // stand outside the branches.
    WipeSecret(pool);
    stP_RETURNINFO closeInfo{};
    P_hsmClose(&hsm, &closeInfo);
    return rc;
}

int CRandomFileHandler::Begin()
{
    if (m_ui1Initialised == 0)
    {
        return RC_NOT_INITIALIZED;
    }
    m_ui4Position = 0;
    return RC_SUCCESS;
}

int CRandomFileHandler::NextBytes(unsigned char* buffer, unsigned int count)
{
    if (buffer == nullptr || count == 0)
    {
        return RC_INVALID_PARAMETER;
    }
    if (m_ui1Initialised == 0)
    {
        return RC_NOT_INITIALIZED;
    }
    const unsigned int size = m_clPool.GetCount();
    // With larger requests refused, one wrap is enough to fill the buffer; a count equal to the
    // pool's size is allowed.
    if (count > size)
    {
        logLine(eLogLevelTag::WARNING, "Requested more random bytes than what is available in the pool");
        return RC_OBJECT_NOT_AVAILABLE;
    }
    const unsigned char* pool = m_clPool.GetData();
    const unsigned int rest = size - m_ui4Position;
    // With a pool of 10 and position 8, a count of 5 takes bytes 8 and 9, then 0 to 2, and leaves
    // the position at 3. A count of 2 takes the other branch and leaves the position at 10; the
    // next call finds rest 0 and starts from byte 0.
    if (rest < count)
    {
        memcpy(buffer, pool + m_ui4Position, rest);
        memcpy(buffer + rest, pool, count - rest);
        m_ui4Position = count - rest;
    }
    else
    {
        memcpy(buffer, pool + m_ui4Position, count);
        m_ui4Position += count;
    }
    return RC_SUCCESS;
}

int CRandomFileHandler::End()
{
    m_ui4Position = 0;
    return RC_SUCCESS;
}

/*
 * Opens and closes one provider of the crypto library and hands its handle to the sessions built
 * on it. Both Initialize forms close a provider that is still open before they open the next; the
 * one with properties also passes a library name, slot and PIN taken from its own copy of the
 * settings.
 */
#include "ccryptoprovider.h"

#include "creturncode.h"
#include "secretwipe.h"

#include <openssl/crypto.h>

namespace
{
// What the PKCS#11 provider takes, wrapped as {sizeof, record}.
struct stHsmInitRecord
{
    const char* pszLibrary;
    uint32_t ui4Slot;
    const char* pszPin;
    uint32_t ui4PinLen;
};
// With 8-byte pointers the fields take 8, 4 plus 4 of padding, 8, and 4 plus 4 of padding, which
// makes 32.
static_assert(sizeof(stHsmInitRecord) == 32, "the provider expects a 32-byte record");
} // namespace

CCryptoProvider::CCryptoProvider() : CCryptoProvider(CPT_PIP) {}

CCryptoProvider::CCryptoProvider(uint32_t type) : m_ui4Type(type), m_pHandle(nullptr) {}

CCryptoProvider::~CCryptoProvider()
{
    if (m_pHandle != nullptr)
    {
        Remove();
    }
}

int CCryptoProvider::Initialize()
{
    if (m_pHandle != nullptr)
    {
        Remove();
    }
    return cptInitProvider(m_ui4Type, nullptr, &m_pHandle);
}

int CCryptoProvider::Initialize(CProviderProperties* properties)
{
    if (properties == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    if (m_pHandle != nullptr)
    {
        Remove();
    }
    m_clProperties = *properties;
    PString pin;
    PString library;
    int slot = 0;
    int rc = m_clProperties.GetHsmPassword(pin);
    if (rc == RC_SUCCESS)
    {
        rc = m_clProperties.GetSlot(slot);
    }
    if (rc == RC_SUCCESS)
    {
        rc = m_clProperties.GetDllName(library);
    }
    if (rc == RC_SUCCESS)
    {
        // The record only borrows the strings' storage, so library and pin must stay alive and
        // unchanged until cptInitProvider returns.
        stHsmInitRecord record = {library.c_str(), static_cast<uint32_t>(slot), pin.c_str(), pin.size()};
        stCptCtx wrapper = {sizeof(record), &record};
        rc = cptInitProvider(m_ui4Type, &wrapper, &m_pHandle);
        OPENSSL_cleanse(&record, sizeof(record));
    }
    // Reached whether or not the reads and the opening succeeded, so the local PIN copy is wiped
    // on failure too.
    WipeSecret(pin);
    return rc;
}

int CCryptoProvider::Remove()
{
    int rc = cptRemoveProvider(m_pHandle);
    m_pHandle = nullptr;
    return rc;
}

int CCryptoProvider::GetHandle(stCptProvNode*& handle) const
{
    handle = m_pHandle;
    return RC_SUCCESS;
}

int CCryptoProvider::GetId(uint32_t& type) const
{
    type = m_ui4Type;
    return RC_SUCCESS;
}

int CCryptoProvider::SetId(uint32_t type)
{
    // An open provider keeps the type it was opened with; the new one takes effect at the next
    // Initialize.
    m_ui4Type = type;
    return RC_SUCCESS;
}

int CCryptoProvider::InitializeCryptoLibrary()
{
    return cptAppInitCryptoLibrary(nullptr);
}

int CCryptoProvider::TerminateCryptoLibrary()
{
    return cptAppTerminateCryptoLibrary(nullptr);
}

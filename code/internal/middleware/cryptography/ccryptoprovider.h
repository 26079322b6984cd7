#pragma once

#include "cproviderproperties.h"
#include "cpt.h"

#include <cstdint>

// Owns one provider instance of the crypto library: 4 the built-in software
// provider (default), 3 a PKCS#11 module. Results are the library's, passed
// through unchanged; nothing is logged.
class CCryptoProvider
{
public:
    CCryptoProvider();
    explicit CCryptoProvider(uint32_t type);
    CCryptoProvider(const CCryptoProvider&) = delete;
    CCryptoProvider& operator=(const CCryptoProvider&) = delete;
    virtual ~CCryptoProvider();

    // Opens the provider without settings (the software provider needs none).
    int Initialize();
    // Keeps a copy of the settings and opens a PKCS#11 module with them.
    // -1 for null properties.
    int Initialize(CProviderProperties* properties);
    // Closes the provider; the handle is forgotten whatever the library says.
    int Remove();

    int GetHandle(stCptProvNode*& handle) const;
    int GetId(uint32_t& type) const;
    int SetId(uint32_t type);

    // Reference-counted start and stop of the crypto library, for start-up
    // and shutdown.
    static int InitializeCryptoLibrary();
    static int TerminateCryptoLibrary();

private:
    uint32_t m_ui4Type;
    stCptProvNode* m_pHandle;
    CProviderProperties m_clProperties;
};

/*
 * Turns listener strings from the configuration into transports with a framing and hands both to
 * the manager. CreateListener serves one section with the caller's protocol and also applies that
 * section's limits to the manager; CreateListeners walks the section "listeners" and picks the
 * framing for each entry. Both get their transport from CreateListenerTransport, which decides
 * whether the endpoint may be opened at all. Until the manager's CreateListener is called, the
 * objects belong to the code here, and each early exit has to free them.
 */
#include "ccommunicationhelper.h"

#include <memory>
#include <new>

#include "ccommunicationhelpersupport.h"
#include "ccommunicationmanager.h"
#include "cintegrationprotocol.h"
#include "clistenerconfig.h"
#include "creturncode.h"
#include "ctextxmlprotocol.h"

// The listener factory: listeners made from their configuration sections.

using namespace communicationhelper;

// The result code alone does not tell whether there is a transport: success with a null pointer
// comes back when the TLS settings could not be read or the allocation failed. Callers test the
// pointer as well.
int CCommunicationHelper::CreateListenerTransport(CConfigFile* config, const PString& section,
                                                  const PString& text, CCommunicationInterface** transport,
                                                  PString& bindAddress, int& port)
{
    *transport = nullptr;
    CListenerConfig listener;
    int result = CListenerConfig::CreateFromString(text, listener);
    if (result != RC_SUCCESS)
    {
        Severe(PString("Invalid listener value ") + text);
        return result;
    }
    // Port and address are filled in before anything below can fail, because callers name the
    // endpoint in their messages even when no transport was made.
    port = listener.GetPort();
    // Protector clients run on this host; other hosts must be named.
    bindAddress = listener.GetBindAddress().length() > 0 ? listener.GetBindAddress() : PString(kLoopback);
    const bool tls = listener.GetType() == PString("ssl");

    PString mode;
    PString caFile;
    PString certificateFile;
    PString keyFile;
    int tlsMode = 0;
    bool haveTls = false;
    if (tls)
    {
        haveTls = ReadSslConfiguration(*config, mode, caFile, certificateFile, keyFile, 1) == RC_SUCCESS &&
                  CheckTlsMode(mode, 1, tlsMode) == RC_SUCCESS;
    }

    // Also true when the TLS settings are unusable: no transport is made in that case, so there is
    // no endpoint to refuse, and the caller reports the missing transport instead. A listener
    // without TLS is never checked, so beyond loopback it depends on "allowinsecureremote".
    const bool checked = tls && (!haveTls || tlsMode == NPT_TLS_SERVER_CLIENTCERT);
    if (!IsLoopback(bindAddress) && !checked)
    {
        PString allow;
        // A missing key and any value other than "yes" (in either case, spaces around it ignored)
        // both mean no.
        const bool allowed =
            config->GetValue(section, PString("allowinsecureremote"), allow) == RC_SUCCESS && IsYes(allow);
        const PString endpoint = bindAddress + PString(":") + PString(port);
        if (!allowed)
        {
            Severe(PString("Refusing listener on ") + endpoint +
                       PString(": a listener on a non-loopback address must be ssl with client certificates "
                               "required (mode 2)"),
                   RC_ACCESS_DENIED);
            return RC_ACCESS_DENIED;
        }
        Severe(PString("Listener on ") + endpoint +
               PString(" accepts clients that present no certificate (allowinsecureremote is set)"));
    }

    if (!tls)
    {
        *transport = new (std::nothrow) CSocketInterface(static_cast<unsigned int>(port), bindAddress);
    }
    else if (haveTls)
    {
        stProtocolsAndCiphers protocols;
        if (GetOpenSslProtocolsAndCiphers(config, &protocols) != RC_SUCCESS)
        {
            Severe(PString("Failed to read openssl configuration"));
        }
        *transport =
            new (std::nothrow) CSslInterface(tlsMode, static_cast<unsigned int>(port), protocols, bindAddress,
                                             caFile, certificateFile, keyFile, PString(), PString());
    }
    else
    {
        // The failure is logged; the manager refuses the missing transport.
        return RC_SUCCESS;
    }
    if (*transport == nullptr)
    {
        Severe(PString("Failed to allocate memory for the communication interface"), RC_OUT_OF_MEMORY);
    }
    return RC_SUCCESS;
}

int CCommunicationHelper::CreateListener(CConfigFile* config, CCommunicationManager* manager,
                                         CBaseProtocol* protocol, const PString& section)
{
    // Ours from here on whatever happens: a caller that had to tell from the
    // result code whether to delete it deleted it twice.
    std::unique_ptr<CBaseProtocol> owned(protocol);
    if (config == nullptr || manager == nullptr || protocol == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    PString text;
    int result = config->GetValue(section, PString("listener"), text);
    if (result != RC_SUCCESS)
    {
        Severe(PString("No listener specified in section ") + section);
        return result;
    }
    CCommunicationInterface* transport = nullptr;
    PString bindAddress;
    int port = 0;
    result = CreateListenerTransport(config, section, text, &transport, bindAddress, port);
    if (result != RC_SUCCESS)
    {
        return result;
    }
    // Turns a success without a transport into a failure before any setting of the manager has
    // been touched.
    if (transport == nullptr)
    {
        Severe(PString("Error binding to ") + bindAddress + PString(":") + PString(port) +
                   PString(" - no transport"),
               RC_INVALID_PARAMETER);
        return RC_INVALID_PARAMETER;
    }

    // These settings are made on the manager, not on the transport, so a later call for another
    // section with the same key sets them again. An invalid value is logged and leaves the
    // manager's setting as it was; the listener is still created. Keep this stretch free of
    // returns: the transport is held by a plain pointer until the manager takes it, and would
    // leak.
    PString value;
    unsigned int number = 0;
    if (config->GetValue(section, PString("maxconnections"), value) == RC_SUCCESS)
    {
        // ToNumber accepts 0, so the lower bound needs its own test: "0" and "4097" are both
        // refused, "4096" is taken.
        if (ToNumber(value, CCommunicationManager::m_ui4MaxHandlers, number) && number > 0)
        {
            manager->SetMaxConnections(number);
        }
        else
        {
            Severe(PString("Invalid maxconnections value ") + value + PString(" in section ") + section);
        }
    }
    if (config->GetValue(section, PString("idletimeout"), value) == RC_SUCCESS)
    {
        // Here 0 is a valid value and switches the time-out off, so there is no lower bound. The
        // upper one is a day; as milliseconds that is 86400000, which still fits 32 bits.
        if (ToNumber(value, 86400, number))
        {
            manager->SetIdleTimeout(number * 1000);
        }
        else
        {
            Severe(PString("Invalid idletimeout value ") + value + PString(" in section ") + section);
        }
    }
    if (config->GetValue(section, PString("frametimeout"), value) == RC_SUCCESS)
    {
        if (ToNumber(value, 3600, number) && number > 0)
        {
            manager->SetFrameDeadline(number * 1000);
        }
        else
        {
            Severe(PString("Invalid frametimeout value ") + value + PString(" in section ") + section);
        }
    }
    if (config->GetValue(section, PString("framebudget"), value) == RC_SUCCESS)
    {
        // At least one frame of the largest size must fit.
        if (ToNumber(value, 65536, number) && number >= 16)
        {
            // Widened before multiplying, because the largest value, 65536 MiB, is 68719476736
            // bytes and does not fit 32 bits.
            manager->SetFrameBudget(static_cast<unsigned long long>(number) * 1024ull * 1024ull);
        }
        else
        {
            Severe(PString("Invalid framebudget value ") + value + PString(" in section ") + section);
        }
    }

    // The listener owns both objects from here on, also when it fails.
    result = manager->CreateListener(transport, owned.release());
    if (result != RC_SUCCESS)
    {
        PString reason;
        manager->GetMessage(reason);
        Severe(PString("Error binding to ") + bindAddress + PString(":") + PString(port) + PString(" - ") +
                   reason,
               result);
    }
    return result;
}

// Works through the entries in order and stops at the first that fails, so the ones after it are
// not tried. The limits that CreateListener reads from its section, such as "maxconnections", are
// not applied on this path.
int CCommunicationHelper::CreateListeners(CConfigFile* config, CCommunicationManager* manager)
{
    if (config == nullptr || manager == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    ConfigParameterList entries;
    int result = config->GetParameterList(PString("listeners"), entries);
    if (result != RC_SUCCESS)
    {
        Severe(PString("No listener specified in the listeners section"));
        return result;
    }
    for (const _stConfigParameterTag& entry : entries)
    {
        // Parsed here for the framing name; CreateListenerTransport parses the same text again for
        // type, address and port.
        CListenerConfig parsed;
        result = CListenerConfig::CreateFromString(entry.m_sValue, parsed);
        if (result != RC_SUCCESS)
        {
            Severe(PString("Invalid listener value ") + entry.m_sValue);
            return result;
        }
        // Tested before anything is allocated, so this exit has nothing to free. It also means the
        // else branch further down can only be "wq"; a new framing needs a change in both places.
        if (parsed.GetProtocol() != PString("text/xml") && parsed.GetProtocol() != PString("wq"))
        {
            Severe(PString("Invalid protocol ") + parsed.GetProtocol());
            return RC_NOT_SUPPORTED;
        }
        CCommunicationInterface* transport = nullptr;
        PString bindAddress;
        int port = 0;
        result = CreateListenerTransport(config, PString("listeners"), entry.m_sValue, &transport,
                                         bindAddress, port);
        if (result != RC_SUCCESS)
        {
            return result;
        }
        CBaseProtocol* protocol = nullptr;
        if (parsed.GetProtocol() == PString("text/xml"))
        {
            protocol = new (std::nothrow) CTextXmlProtocol();
        }
        else
        {
            protocol = new (std::nothrow) CIntegrationProtocol();
        }
        // The manager has neither object yet, so this exit and the next each free the other one.
        // The transport may be null here as well, which delete accepts.
        if (protocol == nullptr)
        {
            delete transport;
            Severe(PString("Failed to create listener"), RC_OUT_OF_MEMORY);
            return RC_OUT_OF_MEMORY;
        }
        if (transport == nullptr)
        {
            delete protocol;
            Severe(PString("Error binding to ") + bindAddress + PString(":") + PString(port) +
                       PString(" - no transport"),
                   RC_INVALID_PARAMETER);
            return RC_INVALID_PARAMETER;
        }
        // From this call on nothing is deleted here, even on failure, because the manager's side
        // then owns both objects.
        result = manager->CreateListener(transport, protocol);
        if (result != RC_SUCCESS)
        {
            PString reason;
            manager->GetMessage(reason);
            Severe(PString("Error binding to ") + bindAddress + PString(":") + PString(port) +
                   PString(" - ") + reason);
            return result;
        }
    }
    return RC_SUCCESS;
}

int CCommunicationHelper::GetListenerPort(CConfigFile* config, unsigned int& port)
{
    if (config == nullptr)
    {
        return RC_INVALID_PARAMETER;
    }
    ConfigParameterList entries;
    int result = config->GetParameterList(PString("listeners"), entries);
    if (result != RC_SUCCESS)
    {
        return result;
    }
    // There is no break, so later entries overwrite earlier ones: ports 9000 and 9001 in that
    // order give 9001. An entry that does not parse leaves the port found so far, and with no
    // entries the caller's value stays.
    for (const _stConfigParameterTag& entry : entries)
    {
        CListenerConfig parsed;
        result = CListenerConfig::CreateFromString(entry.m_sValue, parsed);
        if (result == RC_SUCCESS)
        {
            port = static_cast<unsigned int>(parsed.GetPort());
        }
    }
    return result;
}

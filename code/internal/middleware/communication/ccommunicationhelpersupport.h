#pragma once

#include "cbaseapplication.h"
#include "cbaselogger.h"
#include "creturncode.h"

// Small helpers shared by the files of CCommunicationHelper; not part of its interface.
namespace communicationhelper
{
constexpr const char* kSsl = "ssl";
constexpr const char* kOpenSsl = "openssl";
constexpr const char* kAudit = "audit";
constexpr const char* kLoopback = "127.0.0.1";

inline void Severe(const PString& text, int code = RC_SUCCESS)
{
    CBaseLogger::GetInstance()->Log(eLogLevelTag::SEVERE, text, code);
}

inline int ReadKey(const CConfigFile& config, const char* section, const char* key, PString& value)
{
    const int result = config.GetValue(PString(section), PString(key), value);
    if (result != RC_SUCCESS)
    {
        Severe(PString("Failed to read ") + PString(key) + PString(" value from section ") +
               PString(section));
    }
    return result;
}

inline bool IsYes(PString value)
{
    value.Trim(' ');
    if (value.length() != 3)
    {
        return false;
    }
    const char* t = value.c_str();
    return (t[0] == 'y' || t[0] == 'Y') && (t[1] == 'e' || t[1] == 'E') && (t[2] == 's' || t[2] == 'S');
}

inline CConfigFile* ApplicationConfig(int& result)
{
    CBaseApplication* application = nullptr;
    result = CBaseApplication::GetApplicationObject(&application);
    if (result != RC_SUCCESS || application == nullptr)
    {
        if (result == RC_SUCCESS)
        {
            result = RC_FAILED;
        }
        return nullptr;
    }
    return application->GetConfigFile();
}

// For callers that cannot go on without the configuration: the failure is logged here.
inline CConfigFile* RequiredApplicationConfig(int& result)
{
    CConfigFile* config = ApplicationConfig(result);
    if (config == nullptr)
    {
        Severe(PString("Could not get application object"), result);
    }
    return config;
}

// The configuration for a call whose arguments are `valid`: null with an
// invalid parameter (logged) when they are not, else as RequiredApplicationConfig.
inline CConfigFile* ConfigForValid(bool valid, int& result)
{
    if (!valid)
    {
        Severe(PString("Invalid parameter"), RC_INVALID_PARAMETER);
        result = RC_INVALID_PARAMETER;
        return nullptr;
    }
    return RequiredApplicationConfig(result);
}

// Hands out a freshly allocated transport once Create() succeeds; on any
// failure it is logged and freed, so callers never own a half-made one.
template <typename Transport>
inline int Adopt(Transport* transport, Transport** out, const char* outOfMemory, const char* createFailed,
                 bool withReason = true)
{
    if (transport == nullptr)
    {
        Severe(PString(outOfMemory), RC_OUT_OF_MEMORY);
        return RC_OUT_OF_MEMORY;
    }
    const int result = transport->Create();
    if (result != RC_SUCCESS)
    {
        Severe(withReason ? PString(createFailed) + transport->GetErrorText() : PString(createFailed),
               result);
        delete transport;
        return result;
    }
    *out = transport;
    return RC_SUCCESS;
}

// Decimal digits only, within 0..max; false otherwise.
inline bool ToNumber(const PString& text, unsigned int max, unsigned int& value)
{
    PString t = text;
    t.Trim(' ');
    if (t.length() == 0 || t.length() > 10)
    {
        return false;
    }
    unsigned long long v = 0;
    for (unsigned int i = 0; i < t.length(); ++i)
    {
        if (t[i] < '0' || t[i] > '9')
        {
            return false;
        }
        v = v * 10 + static_cast<unsigned int>(t[i] - '0');
    }
    if (v > max)
    {
        return false;
    }
    value = static_cast<unsigned int>(v);
    return true;
}
} // namespace communicationhelper

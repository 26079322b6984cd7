/*
 * Gives tests an application whose start-up steps can be watched and made to fail. A test sets the
 * result members before it runs the application, and the overridden steps note their names in
 * m_calls and return those results. OnPreInitialization also does real work, in a fixed order:
 * working directory, defaults, then the configuration file.
 */
#pragma once

#include <string>
#include <unistd.h>
#include <vector>

#include "cbaseapplication.h"
#include "creturncode.h"

// The concrete application as far as the skeleton needs one: changes into
// the working directory, registers the logging and disk-space defaults,
// loads "<service>.cfg" (a missing file is fine) and answers the named
// values. Hooks record their calls; their results can be set.
class CTestApplication : public CBaseApplication
{
public:
    explicit CTestApplication(const PString& service = PString("zavserver"), bool defaults = true)
        : CBaseApplication(PString("3.1.4"), PString("Test Server"), service), m_bDefaults(defaults)
    {
    }

    int InitializeApplication() override { return hook("InitializeApplication", m_i4InitApp); }

    int OnPreInitialization(const PString& workingDirectory) override
    {
        // Noted before the preset result is looked at, so a run that is told to fail here still
        // shows the call.
        hook("OnPreInitialization", 1);
        // A preset failure returns before chdir, so the process stays in its old directory.
        if (m_i4PreInit != 1)
            return m_i4PreInit;
        // Must precede Load, because the configuration file name is relative. The change applies
        // to the whole process and outlasts this object.
        if (chdir(workingDirectory.c_str()) != 0)
            return RC_NOT_FOUND;
        if (m_bDefaults)
        {
            const PString log = m_sServiceName + PString(".log");
            GetConfigFile()->SetDefaultParameters(PString("logging"), {{PString("level"), PString("WARNING")},
                                                                       {PString("filename"), log},
                                                                       {PString("append"), PString("no")}});
            GetConfigFile()->SetDefaultParameters(PString("diskspace"),
                                                  {{PString("maxlogfilesize"), PString("20")}});
        }
        const int rc = GetConfigFile()->Load(m_sServiceName + PString(".cfg"));
        // Only a missing file counts as success; other Load results reach the caller. RC_NOT_FOUND
        // from this method therefore means that the directory change failed, unless a test preset
        // it.
        return rc == RC_NOT_FOUND ? RC_SUCCESS : rc;
    }

    int OnInitialization() override { return hook("OnInitialization", m_i4Init); }
    int OnPostInitialization() override { return hook("OnPostInitialization", m_i4PostInit); }
    int Terminate() override { return RC_SUCCESS; }

    // An unknown key gives RC_FAILED and leaves value as it was.
    int GetValue(const PString& key, PString& value) override
    {
        if (key == PString("hostname"))
            value = GetHostName();
        else if (key == PString("osuser"))
            value = GetOSUser();
        else if (key == PString("ipaddress"))
            value = GetIPAddress();
        else if (key == PString("productversion"))
            value = GetVersionNumber();
        else if (key == PString("datastorename"))
            value = m_sDataStore;
        else
            return RC_FAILED;
        return RC_SUCCESS;
    }
    using CBaseApplication::GetValue;

    // Names in call order. Terminate and GetValue leave no entry.
    std::vector<std::string> m_calls;
    int m_i4InitApp = 1;
    int m_i4PreInit = 1;
    int m_i4Init = 1;
    int m_i4PostInit = 1;
    PString m_sDataStore{"ds1"};

private:
    int hook(const char* name, int result)
    {
        m_calls.push_back(name);
        return result;
    }

    bool m_bDefaults;
};

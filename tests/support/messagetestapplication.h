#pragma once

// The process's application object for tests of messages: it hands out the
// translators by content type as the daemon's application will. Content
// types 0 and 1 get the maker in m_textTranslator, the XML translator unless
// a test installs another; with none, they are not supported.

#include <functional>

#include "cbaseapplication.h"
#include "cintegrationtranslator.h"
#include "cmessagetranslator.h"
#include "creturncode.h"
#include "cxmltranslator.h"

class CMessageTestApplication : public CBaseApplication
{
public:
    CMessageTestApplication() : CBaseApplication(PString("1.0.0"), PString("message tests"), PString(""))
    {
        ResetTextTranslator();
    }

    int OnInitialization() override { return RC_SUCCESS; }
    int Terminate() override { return RC_SUCCESS; }

    int CreateMessageTranslator(unsigned int contentType, CBaseHandler** translator) override
    {
        if (translator == nullptr)
        {
            return RC_INVALID_PARAMETER;
        }
        ++m_ui4Created;
        switch (contentType)
        {
        case 0:
        case 1:
            if (!m_textTranslator)
            {
                return RC_NOT_SUPPORTED;
            }
            *translator = m_textTranslator();
            return RC_SUCCESS;
        case 2:
            *translator = new CIntegrationTranslator();
            return RC_SUCCESS;
        default:
            return RC_OUT_OF_MEMORY;
        }
    }

    void ResetTextTranslator()
    {
        m_textTranslator = [] { return new CXmlTranslator(); };
    }

    // Maker of the translator for content types 0 and 1; empty for none.
    std::function<CMessageTranslator*()> m_textTranslator;
    unsigned int m_ui4Created = 0;
};

// The one application object of the test binary, made on first use.
inline CMessageTestApplication& TestApplication()
{
    static CMessageTestApplication application;
    return application;
}

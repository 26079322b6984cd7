#pragma once

#include <memory>

#include "cbasemessage.h"
#include "cconnectionresource.h"
#include "cmessagetranslator.h"

class CServiceHandler;

// The integration translator one served connection keeps for its requests,
// so that a request and its answer need not make one each time. Between
// two requests it is reset to the state of a new translator: nothing of
// one request reaches the next. Requests handed over inside the process
// make their own, as before.
class CKeptTranslator : public CConnectionResource
{
public:
    // Outside the handler ids that handler loans keep theirs under.
    static constexpr unsigned int m_ui4ResourceId = 0x10000;

    // Gives the message the translator the service's connection keeps for
    // that content type, when there is one.
    static void Lend(CServiceHandler& service, CBaseMessage& message, unsigned int contentType);
    // Takes the translator back from the first of the messages that holds
    // one of that content type, resets it and keeps it on the service's
    // connection; an integration translator only.
    static void GiveBack(CServiceHandler& service, CBaseMessage& first, CBaseMessage& second,
                         unsigned int contentType);

private:
    std::unique_ptr<CMessageTranslator> m_pclTranslator;
    unsigned int m_ui4ContentType = 0;
};

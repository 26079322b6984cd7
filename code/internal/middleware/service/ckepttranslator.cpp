/*
 * Passes one message translator back and forth between a connection and the messages served on it.
 * Lend moves it into a message before use and GiveBack takes it out of a message, resets it and
 * stores it again, so it has a single owner at any time. When either step finds nothing suitable
 * it simply returns.
 */
#include "ckepttranslator.h"

#include <new>
#include <utility>

#include "ccommunicationhandler.h"
#include "cintegrationtranslator.h"
#include "cservicehandler.h"

void CKeptTranslator::Lend(CServiceHandler& service, CBaseMessage& message, unsigned int contentType)
{
    CCommunicationHandler* connection = service.GetConnection();
    if (connection == nullptr)
    {
        return;
    }
    // Only this class keeps anything under its id.
    CKeptTranslator* kept = static_cast<CKeptTranslator*>(connection->GetResource(m_ui4ResourceId));
    if (kept != nullptr && kept->m_pclTranslator && kept->m_ui4ContentType == contentType)
    {
        // The move empties the slot, so a second Lend before GiveBack gives nothing.
        message.GiveTranslator(std::move(kept->m_pclTranslator), contentType);
    }
}

void CKeptTranslator::GiveBack(CServiceHandler& service, CBaseMessage& first, CBaseMessage& second,
                               unsigned int contentType)
{
    CCommunicationHandler* connection = service.GetConnection();
    if (connection == nullptr)
    {
        return;
    }
    // Releasing makes this method the owner, so an early return below deletes the translator. The
    // second message is asked only if the first has none.
    std::unique_ptr<CMessageTranslator> translator = first.ReleaseTranslator(contentType);
    if (!translator)
    {
        translator = second.ReleaseTranslator(contentType);
    }
    CIntegrationTranslator* integration = translator ? translator->AsIntegration() : nullptr;
    if (integration == nullptr)
    {
        // Any other translator is deleted with its message, as before.
        return;
    }
    integration->Reset();
    CKeptTranslator* kept = static_cast<CKeptTranslator*>(connection->GetResource(m_ui4ResourceId));
    if (kept == nullptr)
    {
        std::unique_ptr<CKeptTranslator> made(new (std::nothrow) CKeptTranslator());
        if (made == nullptr)
        {
            return;
        }
        // The plain pointer is taken first because made is null after the move.
        kept = made.get();
        connection->KeepResource(m_ui4ResourceId, std::move(made));
    }
    // There is one slot per connection: a translator already in it is deleted, and after a return
    // for another content type Lend no longer serves the earlier one.
    kept->m_pclTranslator = std::move(translator);
    kept->m_ui4ContentType = contentType;
}

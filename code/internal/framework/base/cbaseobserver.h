#pragma once

class CBaseSubject;

// Receiver of a subject's notifications. Update runs in the notifying
// thread while the subject's mutex is held: it may log and take locks of its
// own, but must not attach or detach observers of that subject, nor wait for
// a thread that is itself about to notify the same subject.
class CBaseObserver
{
public:
    CBaseObserver() = default;
    virtual ~CBaseObserver();

    // The subject ignores the result.
    virtual int Update(const CBaseSubject* subject) = 0;
};

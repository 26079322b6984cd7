#pragma once

#include "cbasemanager.h"
#include "cbasesubject.h"
#include "cbytebuffer.h"
#include "cmutex.h"
#include "pstring.h"

#include <map>
#include <vector>

class CBaseApplication;
class CBaseHandler;
class CCipherHandler;

// Owns every cipher handler of the process, finds them by KEK id and keeps
// one of them as the active handler; observers are told when a handler is
// activated. Handlers are only added, and they live until the manager goes,
// so a handler returned by a lookup may be used without the manager's lock.
class CCryptographyManager : public CBaseManager, public CBaseSubject
{
public:
    explicit CCryptographyManager(CBaseApplication* application);
    CCryptographyManager(const CCryptographyManager&) = delete;
    CCryptographyManager& operator=(const CCryptographyManager&) = delete;
    // Terminates and deletes every handler; their users must have stopped.
    ~CCryptographyManager() override;

    int Initialize();
    int Terminate() override;

    // A new KEK id: a handler set up with the key (under the lock, so two
    // creations of one id cannot both make one), activated and announced
    // when activate is 1; 1, or the handler's failure with nothing stored.
    // A known id: -5; activate 1 makes its handler active again; the
    // observers are told in either case and the key is not used.
    int CreateCipherHandler(const PString& kekId, const CByteBuffer& key, int activate);
    // A handler with open sessions but no key and no KEK id.
    int CreateCipherHandler(CCipherHandler** out);
    // The key-file path: a handler whose key comes from a repository key
    // file under a master key (or no key with nullKey set), stored under the
    // id without activation. The master key in hexadecimal, when given,
    // replaces the master-key file.
    int CreateCipherHandler(const PString& kekId, const PString& repositoryKeyFile,
                            const PString& masterKeyFile, const PString& text1, const PString& text2,
                            const PString& masterKeyHex, bool nullKey);

    // -1 for a null out; 1 with the handler, or -8 and null when none is active.
    int GetActiveCipherHandler(CBaseHandler** out);
    // Null for an unknown or empty id.
    CCipherHandler* GetCipherHandler(const PString& kekId);
    // -1 for a null out; 1 with the handler, or -8 and null.
    int GetCipherHandler(const PString& kekId, CBaseHandler** out);

private:
    CBaseApplication* m_pApplication;
    std::map<PString, CCipherHandler*> m_handlers;
    // Replaced by the key-file path; kept alive because one may still be in use.
    std::vector<CCipherHandler*> m_replaced;
    CMutex m_clMutex;
    CCipherHandler* m_pActive;
};

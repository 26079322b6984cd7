#pragma once

#include <deque>
#include <optional>

#include "pstring.h"

// Error record kept by objects as their last error and carried by messages:
// class, message text, parameter list and an optional return code.
class CError
{
public:
    enum eError : int
    {
        eDatabase = 100,
        eDatabaseConnect = 102,
        eDatabaseExecute = 103,
        eDatabaseOpen = 104,
        eMessageDecode = 200,
        eMessageEncode = 201,
        eRepository = 300,
        eService = 400,
        ePolicyInfo = 500,
        ePolicyInfoDecrypt = 501,
        eAttribute = 600,
        eConnection = 700,
        eNotAuthorized = 800,
        ePermissionDenied = 850,
        eKeyHandler = 900,
        eAdministration = 1000,
        eFreeText = 1200,
    };

    CError();
    CError(const CError& other);
    CError& operator=(const CError& other);
    virtual ~CError();

    int SetMessage(eError errorClass, const PString& message);
    int SetMessage(eError errorClass);
    void SetReturnCode(int code);
    int GetReturnCode() const { return m_i4ReturnCode; }
    eError GetErrorCode() const { return m_eError; }
    int AddParameter(const PString& parameter);
    std::deque<PString> GetParameterList() const;
    // The message text, followed by " [ <code text>(<code>)]" when a return
    // code of 0 or below was set. Parameters never enter this text.
    int GetMessage(PString& out) const;
    PString ToString() const;

private:
    // Every served request makes several errors that are never set: the
    // default text and the empty list are only made when asked for, so such
    // an error costs no allocation.
    static const char* const m_szDefaultMessage;

    eError m_eError;
    // Unset means the default text.
    std::optional<PString> m_osMessage;
    int m_i4ReturnCode;
    unsigned char m_ui1ReturnCodeSet;
    // Unset means no parameter yet.
    std::optional<std::deque<PString>> m_oParameters;
};

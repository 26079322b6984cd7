#pragma once

#include "cbytebuffer.h"
#include "cnodeuid.h"
#include "preturninfo.h"
#include "pstring.h"

// The node identity file: the scrambled JSON of a CNodeUID and nothing else.
// Written owner-only to a temporary name and renamed into place, so a crash
// never leaves a torn identity. Failures by result and return-info text.
class CNodeUIDFile
{
public:
    explicit CNodeUIDFile(const PString& path);
    CNodeUIDFile(const CNodeUIDFile& other) = default;
    CNodeUIDFile& operator=(const CNodeUIDFile& other) = default;
    virtual ~CNodeUIDFile() = default;

    // Replaces the file. 1; the scramble's code; -6/-8 it cannot be
    // created; 0 writing failed.
    int Write(const CNodeUID& identity, stP_RETURNINFO* info);
    // 1; 0 no file (it cannot be examined); the unscramble's or parser's code for a foreign file.
    int Read(CNodeUID& identity, stP_RETURNINFO* info);
    // 1 when the file's host id is this host's; -8 when it is another's;
    // the read's failure otherwise.
    int VerifyHostID(stP_RETURNINFO* info);
    // 1; the system's failure when the file cannot be removed.
    int Delete(stP_RETURNINFO* info);

    static int ScrambleUIDFile(const PString& text, CByteBuffer& out, stP_RETURNINFO* info);
    static int UnScrambleUIDFile(const CByteBuffer& in, PString& out, stP_RETURNINFO* info);

private:
    PString m_sPath;
};

#pragma once

#include "cbytebuffer.h"
#include "cmetering.h"
#include "preturninfo.h"
#include "pstring.h"

// The local metering file. A write goes to a temporary name, is synced and
// renamed into place, so a crash or a full disk never leaves a torn file.
// Failures by result and return-info text.
class CMeteringFile
{
public:
    explicit CMeteringFile(const PString& path);
    CMeteringFile(const CMeteringFile& other) = default;
    CMeteringFile& operator=(const CMeteringFile& other) = default;
    virtual ~CMeteringFile() = default;

    // 1; -7 a record that cannot be written; -6/-8 the file cannot be
    // created; 0 writing failed (the previous file stays whole).
    int Write(const CMetering& metering, stP_RETURNINFO* info);
    // 1; -8 no file; -16 a file too large to be ours; -7 not a record.
    int Read(CMetering& metering, stP_RETURNINFO* info);
    // 1 when the stored signature is the record's under key; -24 when not.
    int Verify(const CByteBuffer& key, stP_RETURNINFO* info);
    int Delete(stP_RETURNINFO* info);

private:
    PString m_sPath;
};

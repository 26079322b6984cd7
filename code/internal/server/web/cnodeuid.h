#pragma once

#include "preturninfo.h"
#include "pstring.h"

// The node identity presented to the central server: a random UID made once,
// the id of the host it was made on, and a format version. Failures are
// reported by result and by the text in the caller's return info.
class CNodeUID
{
public:
    CNodeUID();
    CNodeUID(const CNodeUID& other) = default;
    CNodeUID& operator=(const CNodeUID& other) = default;
    virtual ~CNodeUID() = default;

    PString GetUID() const { return m_sUID; }
    PString GetHostID() const { return m_sHostID; }
    PString GetVersion() const { return m_sVersion; }
    void SetVersion(const PString& version) { m_sVersion = version; }

    // 16 fresh random bytes as upper-case hex. 1, or the crypto failure.
    int SetUID();
    // This host's id, stored only when it could be computed.
    int SetHostID(stP_RETURNINFO* info);
    // SHA-1 over the host name and its first IPv4 address, upper-case hex.
    static int GenerateHostID(PString& out, stP_RETURNINFO* info);
    // The same digest for a given name and address; the address goes in as a
    // zero-padded 512-byte field, which stored files depend on.
    static int ComputeHostID(const PString& hostName, const PString& address, PString& out,
                             stP_RETURNINFO* info);

    // The compact JSON form; 1.
    int ToJSON(PString& out) const;
    // 1; -7 for text that is not a JSON object. Absent members read as empty.
    int FromJSON(const PString& text, stP_RETURNINFO* info);

private:
    PString m_sVersion;
    PString m_sHostID;
    PString m_sUID;
};

#pragma once

#include <cstdio>
#include <memory>

#include "ccommunicationinterface.h"

// Stands in for the audit server with a local file: every frame sent is
// appended to the file, and every send is answered with a fixed success
// reply (message 5501, status 1) that Receive hands out. The file holds user
// names and addresses: a new one is readable by the owner only, and a
// symbolic link in its place is refused rather than followed.
class CVrxInterface : public CCommunicationInterface
{
public:
    // The path is the URL without its "vrx://".
    explicit CVrxInterface(const PString& url);
    ~CVrxInterface() override = default;
    CVrxInterface(const CVrxInterface&) = delete;
    CVrxInterface& operator=(const CVrxInterface&) = delete;

    // Creates (mode 0600) or truncates the file. 1; -8 for a missing
    // folder, -6 without access, 0 for a link, a file that is not a regular
    // one or another failure (the text names path and cause).
    int Create() override;
    // 1 when created; else opens the existing file for reading and writing,
    // with Create's results (-8 when it does not exist).
    int Connect() override;
    int Bind() override;
    int Listen() override;
    int Accept(CCommunicationInterface** out) override;
    using CCommunicationInterface::Send;
    // Appends and flushes the bytes and rewinds the reply. 1; 0 when not all
    // reached the file.
    int Send(const CByteBuffer& data) override;
    int Receive(CByteBuffer& data) override;
    // 1; the file stays open until the object goes.
    int Close() override;

    PString GetPath() const { return m_sPath; }

private:
    struct FileCloser
    {
        void operator()(FILE* file) const { fclose(file); }
    };
    int Open(int flags);

    std::unique_ptr<FILE, FileCloser> m_pFile;
    PString m_sPath;
    bool m_bOpen;
    CByteBuffer m_clReply;
    int m_i4ReplyLength;
    unsigned int m_ui4ReadPosition;
};

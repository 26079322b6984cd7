#pragma once

#include "ccommunicationinterface.h"
#include "cfile.h"

// Stands in for the audit server with a local file: every frame sent is
// appended to the file, and every send is answered with a fixed success
// reply (message 5501, status 1) that Receive hands out.
class CVrxInterface : public CCommunicationInterface
{
public:
    // The path is the URL without its "vrx://".
    explicit CVrxInterface(const PString& url);
    ~CVrxInterface() override = default;

    // Creates or truncates the file. The file layer's result.
    int Create() override;
    // 1 when created; else opens the existing file for reading and writing.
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
    CFile m_clFile;
    PString m_sPath;
    bool m_bOpen;
    CByteBuffer m_clReply;
    int m_i4ReplyLength;
    unsigned int m_ui4ReadPosition;
};

/*
 * Appends each sent frame to a local file and answers from a constant reply text. Create or
 * Connect must succeed before Send, since both get the stream through Open; Create also sets a
 * flag that makes a following Connect keep that stream. Send and Receive share the read position,
 * which a send sets back to the start of the reply.
 */
#include "cvrxinterface.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "creplystream.h"
#include "creturncode.h"

namespace
{
constexpr unsigned int kSchemeLength = 6;
// The odd message id marks a response for CTextXmlProtocol. Content-Length must match the XML
// behind the empty line: 39 bytes with the line feed plus 30 make 69.
const char kReply[] = "HTTP/1.1 200 OK\n"
                      "Message-id: 5501\n"
                      "Session-id: \n"
                      "Content-Length: 69\n"
                      "Content-Type: text/xml\n"
                      "\n"
                      "<?xml version='1.0' encoding='utf-8'?>\n"
                      "<message status=\"1\"></message>";
} // namespace

CVrxInterface::CVrxInterface(const PString& url)
    : m_sPath(url.size() > kSchemeLength
                  ? url.substr(kSchemeLength, static_cast<int>(url.size() - kSchemeLength))
                  : PString()),
      m_bOpen(false), m_clReply(reinterpret_cast<const unsigned char*>(kReply), sizeof(kReply) - 1),
      m_i4ReplyLength(static_cast<int>(sizeof(kReply) - 1)), m_ui4ReadPosition(0)
{
}

int CVrxInterface::Open(int flags)
{
    m_pFile.reset();
    // O_RDWR on a FIFO does not block, so a planted one is refused below.
    const int fd = open(m_sPath.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    // errno is saved at once because later calls may change it. A value of 0 without a stream
    // means that open worked but the regular-file test did not pass.
    int err = fd < 0 ? errno : 0;
    struct stat info = {};
    const bool regular = fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    FILE* stream = regular ? fdopen(fd, "r+b") : nullptr;
    if (regular && stream == nullptr)
    {
        err = errno;
    }
    if (stream == nullptr)
    {
        // Until fdopen succeeds the descriptor belongs to this method and has to be closed here;
        // afterwards closing the stream closes it.
        if (fd >= 0)
        {
            close(fd);
        }
        char text[256] = {};
        const char* cause = err == ELOOP ? "a symbolic link"
                            : err == 0   ? "not a regular file"
                                         : strerror_r(err, text, sizeof(text));
        SetErrorInfo(PString("Cannot open ") + m_sPath + PString(": ") + PString(cause));
        return err == ENOENT ? RC_NOT_FOUND : err == EACCES || err == EPERM ? RC_ACCESS_DENIED : RC_FAILED;
    }
    m_pFile.reset(stream);
    return RC_SUCCESS;
}

int CVrxInterface::Create()
{
    const int rc = Open(O_RDWR | O_CREAT | O_TRUNC);
    m_bOpen = rc == RC_SUCCESS;
    return rc;
}

int CVrxInterface::Connect()
{
    if (m_bOpen)
    {
        return RC_SUCCESS;
    }
    return Open(O_RDWR);
}

int CVrxInterface::Bind()
{
    return RC_NOT_SUPPORTED;
}

int CVrxInterface::Listen()
{
    return RC_NOT_SUPPORTED;
}

int CVrxInterface::Accept(CCommunicationInterface** /*out*/)
{
    return RC_NOT_SUPPORTED;
}

int CVrxInterface::Close()
{
    return RC_SUCCESS;
}

int CVrxInterface::Send(const CByteBuffer& data)
{
    FILE* stream = m_pFile.get();
    if (stream == nullptr)
    {
        return RC_FAILED;
    }
    // After a Connect the stream starts at the beginning of the old frames.
    if (fseek(stream, 0, SEEK_END) != 0)
    {
        return RC_FAILED;
    }
    // An empty frame is refused like an empty write of the file layer.
    const size_t written = data.GetCount() == 0 ? 0 : fwrite(data.GetData(), 1, data.GetCount(), stream);
    // Flushing brings out write errors that buffering would hide. The stream's error flag stays
    // set, so after one failed write further sends return 0 until the file is opened again.
    const int flushed = fflush(stream);
    m_ui4ReadPosition = 0;
    if (written != data.GetCount() || flushed != 0 || ferror(stream) != 0)
    {
        return RC_FAILED;
    }
    return data.GetCount() == 0 ? RC_INVALID_PARAMETER : RC_SUCCESS;
}

int CVrxInterface::Receive(CByteBuffer& data)
{
    return CReplyStream::HandOut(m_clReply, static_cast<unsigned int>(m_i4ReplyLength), m_ui4ReadPosition,
                                 data);
}

// protectorclient: sends protect, unprotect, reprotect and bulk requests to
// the application-protector listener over TCP or TLS and prints the answers.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "ccryptoprovider.h"
#include "cprotectorclient.h"
#include "creturncode.h"
#include "cuserpasswordfile.h"

namespace
{
// Printed on standard output for --help, where main returns 0, and after the problem on standard
// error for a usage error, where main returns 2. Its defaults and option names are repeated by
// hand from the parsing in main and from the option and value structures, so a change there needs
// one here.
const char* const kUsage =
    "usage: protectorclient [options] <command> [value ...]\n"
    "\n"
    "commands:\n"
    "  protect          protect each value\n"
    "  unprotect        unprotect each value (given as hexadecimal)\n"
    "  reprotect        protect each protected value (hexadecimal) again under --dataelement\n"
    "  bulk-protect     protect all values in one request\n"
    "  bulk-unprotect   unprotect all values (hexadecimal) in one request\n"
    "\n"
    "Values come from the command line, or one per line from standard input when\n"
    "none is given. Protected values are printed as hexadecimal, unprotected values\n"
    "as text (as hexadecimal with --hex), one line per value.\n"
    "\n"
    "options:\n"
    "  --host HOST             server address (default 127.0.0.1)\n"
    "  --port PORT             server port (required)\n"
    "  --user NAME             policy user (required)\n"
    "  --dataelement NAME      data element (required)\n"
    "  --old-dataelement NAME  reprotect: the element the values are protected under\n"
    "  --tls                   connect with TLS; needs --ca\n"
    "  --ca FILE               CA certificate that signed the server's certificate\n"
    "  --cert FILE --key FILE  client certificate and its key file\n"
    "  --key-credentials FILE  credentials file whose user and password unlock the key file\n"
    "  --encoding NAME         plaintext encoding (ASCII, UTF-8, UTF-16LE, UTF-16BE)\n"
    "  --first-call N --function N --datatype N --vendor N --sc-id N\n"
    "                          request values (defaults 1, 0, 0, 0, 0)\n"
    "  --hex                   values of protect and output of unprotect in hexadecimal\n"
    "  --help                  this text\n"
    "\n"
    "exit status: 0 every value succeeded, 1 a value was refused, 2 usage or\n"
    "connection error\n";

// Hands back the exit status 2, so main can end with "return Usage(...)" at any point where the
// command line turns out unusable.
int Usage(const std::string& problem)
{
    std::cerr << "protectorclient: " << problem << "\n\n" << kUsage;
    return 2;
}

// Accepts plain decimal digits up to 4294967295 and leaves value untouched when it refuses. Signs,
// blanks and an empty text fail the digit test, which strtoull alone would let through.
bool ParseNumber(const std::string& text, unsigned int& value)
{
    // Ten digits are enough for the largest 32-bit number and cannot overflow the 64-bit result,
    // so the range test below sees the true value: 4294967295 passes and 4294967296 is refused.
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
    {
        return false;
    }
    const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
    if (v > 0xFFFFFFFFull)
    {
        return false;
    }
    value = static_cast<unsigned int>(v);
    return true;
}

// Empty text counts as a valid empty value and is settled here, without asking ToByte. False means
// the text could not be converted, which main turns into a usage error.
bool FromHex(const std::string& text, CByteBuffer& out)
{
    if (text.empty())
    {
        out = CByteBuffer();
        return true;
    }
    return out.ToByte(PString(text.c_str())) == RC_SUCCESS;
}

// Each byte gives two digits, high half first: 0xA7 yields index 10, "A", then index 7, "7". An
// empty buffer gives an empty string and so a blank output line.
std::string ToHex(const CByteBuffer& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned int i = 0; i < bytes.GetCount(); ++i)
    {
        out += digits[bytes.GetData()[i] >> 4];
        out += digits[bytes.GetData()[i] & 15];
    }
    return out;
}

// The length is passed along with the pointer, so zero bytes inside the value survive, as they
// occur in UTF-16 text. The bytes go out as they are, with no conversion to the terminal's
// encoding.
std::string AsText(const CByteBuffer& bytes)
{
    return bytes.GetCount() > 0 ? std::string(reinterpret_cast<const char*>(bytes.GetData()), bytes.GetCount())
                                : std::string();
}

CByteBuffer FromText(const std::string& text)
{
    return text.empty() ? CByteBuffer()
                        : CByteBuffer(reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<unsigned int>(text.size()));
}
} // namespace

// Works in four stages: parse the options, check them together, convert all values, then connect
// and send. Everything that can be refused locally is refused before a connection is opened. A
// usage, connection or transport problem returns 2 at once, while a refused value only sets the
// status to 1.
int main(int argc, char** argv)
{
    CProtectorClient::stOptions options;
    CProtectorClient::stValues values;
    std::string command;
    std::vector<std::string> inputs;
    std::string credentials;
    bool hex = false;
    bool havePort = false;

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // Takes the following argument as the option's value and moves i past it, so the loop does
        // not see it again. It takes whatever comes next, even a word starting with "--", and
        // fails only at the end of the command line.
        auto next = [&](std::string& out) -> bool
        {
            if (i + 1 >= argc)
            {
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string value;
        unsigned int number = 0;
        if (arg == "--help" || arg == "-h")
        {
            std::cout << kUsage;
            return 0;
        }
        else if (arg == "--tls")
        {
            options.bTls = true;
        }
        else if (arg == "--hex")
        {
            // Like --tls and --help, this is recognised after the command too, so such a word
            // cannot be given as a value on the command line; standard input can carry it.
            hex = true;
        }
        else if (arg.rfind("--", 0) == 0 && command.empty())
        {
            if (!next(value))
            {
                return Usage("option " + arg + " needs a value");
            }
            if (arg == "--host")
            {
                options.sHost = PString(value.c_str());
            }
            else if (arg == "--port")
            {
                // ParseNumber allows any 32-bit number, so the port range is tested separately:
                // 70000 parses but is refused here.
                if (!ParseNumber(value, number) || number == 0 || number > 65535)
                {
                    return Usage("--port must be 1 to 65535, not '" + value + "'");
                }
                options.ui4Port = number;
                havePort = true;
            }
            else if (arg == "--user")
            {
                values.sUser = PString(value.c_str());
            }
            else if (arg == "--dataelement")
            {
                values.sDataElement = PString(value.c_str());
            }
            else if (arg == "--old-dataelement")
            {
                values.sOldDataElement = PString(value.c_str());
            }
            else if (arg == "--ca")
            {
                options.sCaFile = PString(value.c_str());
            }
            else if (arg == "--cert")
            {
                options.sCertificateFile = PString(value.c_str());
            }
            else if (arg == "--key")
            {
                options.sKeyFile = PString(value.c_str());
            }
            else if (arg == "--key-credentials")
            {
                credentials = value;
            }
            else if (arg == "--encoding")
            {
                values.clEncoding = FromText(value);
            }
            else
            {
                // The numeric options share one path: the chain picks the field to fill, and a
                // null target means no option of that name exists. A number is stored straight
                // into the request values, so a field whose option is absent keeps its default
                // from stValues.
                unsigned int* target = arg == "--first-call" ? &values.ui4FirstCall
                                       : arg == "--function" ? &values.ui4Function
                                       : arg == "--datatype" ? &values.ui4DataType
                                       : arg == "--vendor"   ? &values.ui4Vendor
                                       : arg == "--sc-id"    ? &values.ui4SecurityCoordinate
                                                             : nullptr;
                if (target == nullptr)
                {
                    return Usage("unknown option " + arg);
                }
                if (!ParseNumber(value, *target))
                {
                    return Usage(arg + " needs a decimal number, not '" + value + "'");
                }
            }
        }
        else if (command.empty())
        {
            command = arg;
        }
        else
        {
            inputs.push_back(arg);
        }
    }

    const bool bulk = command == "bulk-protect" || command == "bulk-unprotect";
    if (command.empty())
    {
        return Usage("no command given");
    }
    if (command != "protect" && command != "unprotect" && command != "reprotect" && !bulk)
    {
        return Usage("unknown command '" + command + "'");
    }
    if (!havePort)
    {
        return Usage("--port is required");
    }
    if (values.sUser.length() == 0 || values.sDataElement.length() == 0)
    {
        return Usage("--user and --dataelement are required");
    }
    if (command == "reprotect" && values.sOldDataElement.length() == 0)
    {
        return Usage("reprotect needs --old-dataelement");
    }
    if (options.bTls && options.sCaFile.length() == 0)
    {
        return Usage("--tls needs --ca");
    }
    // Compares two yes-or-no answers, so both files given or neither given passes, and exactly one
    // of them is refused.
    if ((options.sCertificateFile.length() > 0) != (options.sKeyFile.length() > 0))
    {
        return Usage("--cert and --key go together");
    }
    // The user and password come from a file, so they need not appear on the command line. They
    // are loaded before the connection is made, because Connect receives them with the options.
    if (!credentials.empty())
    {
        CUserPasswordFile file;
        if (file.Load(PString(credentials.c_str())) != RC_SUCCESS)
        {
            std::cerr << "protectorclient: cannot read " << credentials << ": " << file.GetErrorText().c_str()
                      << "\n";
            return 2;
        }
        options.sKeyUser = file.GetUsername();
        options.sKeyPassword = file.GetPassword();
    }
    // Standard input is read to its end only when the command line brought no value, so the first
    // request is not sent until the input is closed. A blank line is kept as an empty value, which
    // keeps output lines matched to input lines.
    if (inputs.empty())
    {
        std::string line;
        while (std::getline(std::cin, line))
        {
            // getline removes the newline but not a carriage return, so a line with a Windows
            // ending, "abc\r", becomes "abc". Otherwise the extra byte would be protected with the
            // text or spoil the hexadecimal.
            if (!line.empty() && line.back() == '\r')
            {
                line.pop_back();
            }
            inputs.push_back(line);
        }
    }
    if (inputs.empty())
    {
        return Usage("no values given");
    }

    // Which values arrive in hexadecimal and which answers print as text.
    const bool hexIn = command != "protect" && command != "bulk-protect" ? true : hex;
    // Protected bytes need not be printable, so text output is limited to the two unprotect
    // commands; reprotect answers with hexadecimal because its result is still protected.
    const bool textOut = (command == "unprotect" || command == "bulk-unprotect") && !hex;
    std::vector<CByteBuffer> data;
    // All values are converted before connecting, so one malformed value ends the run with nothing
    // sent, rather than after half of the list has been processed.
    for (const std::string& input : inputs)
    {
        CByteBuffer bytes;
        if (hexIn ? !FromHex(input, bytes) : false)
        {
            return Usage("'" + input + "' is not hexadecimal");
        }
        data.push_back(hexIn ? bytes : FromText(input));
    }

    // The key of a client certificate is decrypted with the library's
    // password-based key, which needs the library started.
    struct CCryptoLibrary
    {
        // Remembers whether the start succeeded, so the destructor ends only a library that this
        // object started.
        bool m_bUp = CCryptoProvider::InitializeCryptoLibrary() == RC_SUCCESS;
        ~CCryptoLibrary()
        {
            if (m_bUp)
                CCryptoProvider::TerminateCryptoLibrary();
        }
    };
    // Declared before the client on purpose: locals are destroyed in reverse order, so the client
    // and its connection go first and the library ends after them, on every return path.
    std::unique_ptr<CCryptoLibrary> library;
    if (options.bTls && options.sKeyFile.length() > 0)
        library = std::make_unique<CCryptoLibrary>();

    CProtectorClient client;
    int rc = client.Connect(options);
    if (rc != RC_SUCCESS)
    {
        std::cerr << "protectorclient: " << client.Error().c_str() << " (" << rc << ")\n";
        return 2;
    }
    int status = 0;
    auto print = [&](const CByteBuffer& bytes) { std::cout << (textOut ? AsText(bytes) : ToHex(bytes)) << "\n"; };
    if (bulk)
    {
        CProtectorClient::stBulkResult result;
        // The return code tells only whether an answer arrived. Whether the server accepted the
        // items is in the result, which is checked after printing.
        rc = client.Bulk(command == "bulk-protect", values, data, result);
        if (rc != RC_SUCCESS)
        {
            std::cerr << "protectorclient: " << client.Error().c_str() << " (" << rc << ")\n";
            return 2;
        }
        for (const CProtectorClient::stBulkItem& item : result.items)
        {
            print(item.clData);
        }
        // Both fields must be good: a result of 1 with error index 2 still counts as refused. An
        // index of -1 means that no item is blamed.
        if (result.i4Result != 1 || result.i4ErrorIndex != -1)
        {
            std::cerr << "protectorclient: refused (result " << result.i4Result << ", item " << result.i4ErrorIndex
                      << "): " << result.sError.c_str() << "\n";
            status = 1;
        }
        return status;
    }
    for (const CByteBuffer& value : data)
    {
        // Only the data changes between requests; user, data elements, encoding and numbers stay
        // the same for the whole run, and all requests share one connection.
        values.clData = value;
        CProtectorClient::stResult result;
        rc = command == "protect"     ? client.Protect(values, result)
             : command == "unprotect" ? client.Unprotect(values, result)
                                      : client.Reprotect(values, result);
        // Without an answer the remaining values are not tried. Lines already printed stay valid
        // for the values before this one.
        if (rc != RC_SUCCESS)
        {
            std::cerr << "protectorclient: " << client.Error().c_str() << " (" << rc << ")\n";
            return 2;
        }
        if (result.i4Status != 1)
        {
            std::cerr << "protectorclient: refused (" << result.i4ErrorCode << "): " << result.sError.c_str() << "\n";
            // The blank line holds the place of the refused value. If the second of three values
            // is refused, the output is a result, a blank line and a result, and the exit status
            // is 1.
            std::cout << "\n";
            status = 1;
            continue;
        }
        // A message can accompany a normal answer. It goes to standard error, so standard output
        // keeps one line per value, and it does not change the exit status.
        if (result.sMessage.length() > 0)
        {
            std::cerr << "protectorclient: warning: " << result.sMessage.c_str() << "\n";
        }
        print(result.clData);
    }
    return status;
}

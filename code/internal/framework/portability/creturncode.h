/*
 * Defines result codes as rows of number, name and text, and a small class that carries one of
 * them. Each user of the table passes in a macro taking three arguments and picks what it needs:
 * the enum below takes name and number, the text lookup takes number and text. A new row reaches
 * both without further edits, but its number must be unused, because the lookup turns it into a
 * case label. CReturnCode stores a plain int, so it also accepts numbers that have no row, and it
 * looks the text up on each request instead of keeping it.
 */
#pragma once

#include "pstring.h"

// The common table of result codes: 1 success, 0 plain failure, negative
// codes shared by every layer. The list is the single source of the enum
// and of the text lookup.
#define ZAV_RETURN_CODES(X)                                                                                  \
    X(RC_SUCCESS, 1, "Success!")                                                                             \
    X(RC_FAILED, 0, "Failed!")                                                                               \
    X(RC_INVALID_PARAMETER, -1, "Invalid parameter!")                                                        \
    X(RC_END_OF_FILE, -2, "End of file!")                                                                    \
    X(RC_BUSY, -3, "Busy!")                                                                                  \
    X(RC_TIMEOUT, -4, "Timeout!")                                                                            \
    X(RC_ALREADY_EXISTS, -5, "Object alread exists!")                                                        \
    X(RC_ACCESS_DENIED, -6, "Access denied")                                                                 \
    X(RC_PARSE_ERROR, -7, "Parse error!")                                                                    \
    X(RC_NOT_FOUND, -8, "Not found!")                                                                        \
    X(RC_NOT_SUPPORTED, -9, "Not supported!")                                                                \
    X(RC_CONNECTION_REFUSED, -10, "Connection refused!")                                                     \
    X(RC_DISCONNECTED, -11, "Disconnected!")                                                                 \
    X(RC_UNREACHABLE, -12, "Unreachable!")                                                                   \
    X(RC_ADDRESS_IN_USE, -13, "Address in use!")                                                             \
    X(RC_OUT_OF_MEMORY, -14, "Out of memory!")                                                               \
    X(RC_CRC_ERROR, -15, "CRC Error!")                                                                       \
    X(RC_BUFFER_TOO_SMALL, -16, "Buffer too small!")                                                         \
    X(RC_BAD_REQUEST, -17, "Bad request!")                                                                   \
    X(RC_INVALID_STRING_LENGTH, -18, "Invalid string length!")                                               \
    X(RC_INVALID_TYPE, -19, "Invalid type!")                                                                 \
    X(RC_READ_ONLY, -20, "Read only!")                                                                       \
    X(RC_SERVICE_FAILED, -21, "Service failed!")                                                             \
    X(RC_ALREADY_CONNECTED, -22, "Already connected!")                                                       \
    X(RC_INVALID_KEY, -23, "Invalid key!")                                                                   \
    X(RC_INTEGRITY_CHECK_FAILED, -24, "Integrity check failed!")                                             \
    X(RC_LOGIN_FAILED, -25, "Login failed!")                                                                 \
    X(RC_OBJECT_NOT_AVAILABLE, -26, "Object not available!")                                                 \
    X(RC_OBJECT_DOES_NOT_EXIST, -27, "Object does not exist!")                                               \
    X(RC_SET_FAILED, -28, "Set failed!")                                                                     \
    X(RC_GET_FAILED, -29, "Get failed!")                                                                     \
    X(RC_READ_FAILED, -30, "Read failed!")                                                                   \
    X(RC_WRITE_FAILED, -31, "Write failed!")                                                                 \
    X(RC_REWRITE_FAILED, -33, "Rewrite failed!")                                                             \
    X(RC_DELETE_FAILED, -34, "Delete failed!")                                                               \
    X(RC_UPDATE_FAILED, -35, "Update failed!")                                                               \
    X(RC_SIGN_FAILED, -36, "Sign operation failed!")                                                         \
    X(RC_VERIFICATION_FAILED, -37, "Verification failed!")                                                   \
    X(RC_ENCRYPT_FAILED, -38, "Encrypt failed!")                                                             \
    X(RC_DECRYPT_FAILED, -39, "Decrypt failed!")                                                             \
    X(RC_REENCRYPT_FAILED, -40, "Reencrypt failed!")                                                         \
    X(RC_EXPIRED, -41, "Object has expired!")                                                                \
    X(RC_REVOKED, -42, "Object has been revoked!")                                                           \
    X(RC_INVALID_FORMAT, -43, "Invalid format!")                                                             \
    X(RC_HASH_FAILED, -44, "Hash failed!")                                                                   \
    X(RC_NOT_DEFINED, -45, "Not defined!")                                                                   \
    X(RC_NOT_INITIALIZED, -46, "Object is not initialized!")                                                 \
    X(RC_POLICY_LOCKED, -47, "Policy locked!")                                                               \
    X(RC_AUTHENTICATION_FAILED, -49, "Authentication failed!")                                               \
    X(RC_NO_VALID_CIPHERS, -56, "No valid ciphers found.")                                                   \
    X(RC_NO_VALID_PROTOCOLS, -57, "No valid protocols found.")                                               \
    X(RC_INVALID_KEY_DATA, -201, "Invalid key data!")                                                        \
    X(RC_DATA_INTEGRITY_FAILED, -202, "Data integrity check failed!")                                        \
    X(RC_DATA_LENGTH_INVALID, -203, "Data length invalid!")                                                  \
    X(RC_CRYPTO_LOGIN_FAILED, -204, "Crypto login failed!")                                                  \
    X(RC_KEY_IN_USE, -205, "Attempt to close key in use!")                                                   \
    X(RC_NO_HARDWARE_TOKEN, -206, "No hardware token available!")                                            \
    X(RC_CRYPTO_OBJECT_EXISTS, -207, "Object already exists!")                                               \
    X(RC_CRYPTO_OBJECT_DOES_NOT_EXIST, -208, "Object does not exist!")                                       \
    X(RC_X509_SET_FAILED, -221, "X509 set data failed!")                                                     \
    X(RC_X509_GET_FAILED, -222, "X509 get data failed!")                                                     \
    X(RC_X509_SIGN_FAILED, -223, "X509 sign operation failed!")                                              \
    X(RC_X509_VERIFY_FAILED, -224, "X509 verification failed!")                                              \
    X(RC_CERT_EXPIRED, -231, "Certificate expired!")                                                         \
    X(RC_CERT_REVOKED, -232, "Certificate revoked!")                                                         \
    X(RC_CERT_UNKNOWN, -233, "Certificate unknown!")                                                         \
    X(RC_CERT_NOT_VERIFIED, -234, "Certificate could not be verified!")                                      \
    X(RC_SSL_ERROR, -235, "SSL error!")                                                                      \
    X(RC_KEY_ID_FORMAT, -241, "Key id format error!")                                                        \
    X(RC_KEY_CLASS_FORMAT, -242, "Key class format error!")                                                  \
    X(RC_KEY_EXPIRED, -243, "Key expired!")

// The enum is unscoped, so its names convert to int by themselves and can be returned from
// functions declared as int. Test a result against RC_SUCCESS and not for truth: a failure such as
// -14 is nonzero and would pass as true.
enum eReturnCode : int
{
// Drops the text and keeps the other two: the row for RC_BUSY becomes RC_BUSY = (-3), with the
// comma separating it from the next. The unused parameter has to stay, since each row passes three
// arguments.
#define ZAV_RC_ENUM(name, value, text) name = (value),
    // Every number is written out, so the order of rows does not matter and gaps such as the one
    // between -31 and -33 are harmless. Do not renumber rows lightly: CByteBuffer returns 1, 0, -1
    // and -14 as literals, which would then no longer match their names.
    ZAV_RETURN_CODES(ZAV_RC_ENUM)
#undef ZAV_RC_ENUM
};

// Codes returned without a table entry of their own (they read "Unknown").
constexpr int RC_INVALID_UTF8 = -58;

// Holder of one code; above all the code-to-text table.
class CReturnCode
{
public:
    // Not explicit, so an int or an enumerator converts by itself: for a CReturnCode rc, rc = -8
    // builds a temporary and copies it. Without an argument the object starts as success, so code
    // that reports failure must set it. The number is not checked against the table.
    CReturnCode(int code = RC_SUCCESS) : m_i4Code(code) {}
    // With copying and the destructor declared, the compiler adds no move operations. Moving an
    // object falls back to this copy and leaves the source's code unchanged.
    CReturnCode(const CReturnCode& other) = default;
    CReturnCode& operator=(const CReturnCode& other) = default;
    // Virtual, so an object of a derived class can be deleted through a CReturnCode pointer. It
    // also makes the object more than a bare int, so pass GetCode() and not the object's raw bytes
    // where a plain number is expected.
    virtual ~CReturnCode() = default;

    // Compares the numbers alone. Codes -27 and -208 share the text "Object does not exist!" yet
    // are unequal here, so comparing texts is no substitute. The right side may be a plain int,
    // which the constructor converts.
    bool operator==(const CReturnCode& other) const { return m_i4Code == other.m_i4Code; }

    int GetCode() const { return m_i4Code; }
    // Stores any number and reports success regardless of it: SetCode(-14) returns 1, and
    // GetCode() then gives -14. The return value must not be taken for the stored code.
    int SetCode(int code)
    {
        m_i4Code = code;
        return RC_SUCCESS;
    }

    // The argument selects the static overload, so this does not call itself. A stored 0 reads
    // "Failed!", while a stored -58 reads "Unknown".
    PString ToString() const { return ToString(m_i4Code); }
    // The table text of any code; "Unknown" for codes not in the table.
    static PString ToString(int code);
    // Same text without building a string; never null.
    static const char* Text(int code);

private:
    // May be any int, with or without a row in the table. It changes only through SetCode() or
    // assignment, and no lock guards it, so threads sharing one object need their own.
    int m_i4Code;
};

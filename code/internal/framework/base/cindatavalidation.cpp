/*
 * Checks administered values against fixed limits and reports the outcome as a number. Numeric
 * checks go through inRange, which gives 1 or 0; length checks go through lengthIn, and name
 * checks through checkName, which tests the length before it looks at the bytes. Failure codes of
 * the length and name checks are not zero, so callers must compare the result with 1 instead of
 * testing it for truth. The paired checks also put a reason into the caller's error object, and
 * leave that object untouched when the values pass. No state is kept, so calls may come in any
 * order.
 */
#include "cindatavalidation.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "creturncode.h"

namespace
{

// Both bounds are inclusive. The parameters are long long so that int and group id values are
// compared without narrowing.
int inRange(long long value, long long low, long long high)
{
    return (value >= low && value <= high) ? 1 : 0;
}

int lengthIn(const PString& text, unsigned int low, unsigned int high)
{
    const unsigned int n = text.size();
    return (n >= low && n <= high) ? RC_SUCCESS : RC_INVALID_STRING_LENGTH;
}

// Compares byte ranges instead of using isalpha, so the result does not depend on the locale and
// bytes from 0x80 up are refused.
bool isAsciiLetter(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isAsciiDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

// Name syntax: 1 to 55 bytes, a first-character rule and a rule for the rest
// (letters, digits and the given extra characters).
int checkName(const PString& name, bool firstMayBeNonLetter, const char* firstExtra, const char* restExtra)
{
    if (lengthIn(name, 1, 55) != RC_SUCCESS)
        return RC_INVALID_STRING_LENGTH;
    const char* s = name.c_str();
    const unsigned int n = name.size();
    for (unsigned int i = 0; i < n; ++i)
    {
        // The unsigned type keeps bytes from 0x80 up positive when they are widened to int for
        // strchr.
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // A letter is accepted at every position; the branches below only widen the rule. With
        // "-_." as the extra characters for the rest, "a.1" passes, while ".a1" fails at its first
        // byte.
        bool ok = isAsciiLetter(c);
        // The test for 0 is needed because strchr also finds the terminator of its string, so an
        // embedded zero byte would otherwise count as an allowed character.
        if (i == 0)
            ok = ok || (firstMayBeNonLetter && (isAsciiDigit(c) || (c != 0 && strchr(firstExtra, c))));
        else
            ok = ok || isAsciiDigit(c) || (c != 0 && strchr(restExtra, c));
        if (!ok)
            return RC_INVALID_FORMAT;
    }
    return RC_SUCCESS;
}

// Day numbers as decimal text; a text that is no number counts as 0.
int dayNumber(const PString& text)
{
    errno = 0;
    char* end = nullptr;
    // Parsing stops at the first character that is no digit, so "12x" gives 12; only a text
    // without any leading number leaves end at the start.
    const long v = strtol(text.c_str(), &end, 10);
    if (end == text.c_str())
        return 0;
    // Where long is wider than int, a plain cast could turn a huge day number into a small or
    // negative one, so it is held at the int limits.
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

} // namespace

int CInDataValidation::ValidateBoolean(int value) const
{
    return inRange(value, 0, 1);
}

int CInDataValidation::ValidateDayNumber(int value) const
{
    return inRange(value, 0, 6);
}

int CInDataValidation::ValidateHour(int value) const
{
    return inRange(value, 0, 24);
}

int CInDataValidation::ValidateMinute(int value) const
{
    return inRange(value, 0, 59);
}

int CInDataValidation::ValidateState(int value) const
{
    switch (value)
    {
    case 10:
    case 50:
    case 70:
    case 100:
    case 110:
    case 200:
        return 1;
    default:
        return 0;
    }
}

int CInDataValidation::ValidateMaxLogFileSize(int megabytes) const
{
    return inRange(megabytes, 1, 100);
}

int CInDataValidation::ValidateCheckDiscSpaceInterval(int seconds) const
{
    // Values of 0 or below pass, 1 to 9 fail, 10 to 60 pass and 61 fails.
    return (seconds <= 0 || inRange(seconds, 10, 60)) ? 1 : 0;
}

int CInDataValidation::ValidateMeteringInterval(int minutes) const
{
    return inRange(minutes, 10, 60);
}

int CInDataValidation::ValidateDiscFull(int value) const
{
    return inRange(value, 10, 100000);
}

int CInDataValidation::ValidateCommunicationID(int value) const
{
    return inRange(value, 0, 255);
}

int CInDataValidation::ValidateGID(long long gid) const
{
    // The upper bound is the largest unsigned 32-bit value, which an int parameter could not hold.
    return inRange(gid, 0, 4294967295LL);
}

int CInDataValidation::ValidateAccessPermissions(unsigned int mode) const
{
    // The literals are octal: 0660 is decimal 432, so a caller passing decimal 660 is refused.
    return (mode == 0666 || mode == 0660) ? 1 : 0;
}

int CInDataValidation::ValidateCheckUpdateInterval(int minutes) const
{
    return (minutes <= 0 || inRange(minutes, 15, 1440)) ? 1 : 0;
}

int CInDataValidation::ValidateNumber(int value) const
{
    return value >= 0 ? 1 : 0;
}

int CInDataValidation::ValidateID(int value) const
{
    return ValidateNumber(value);
}

int CInDataValidation::ValidatePortNumber(int port) const
{
    return inRange(port, 1, 65535);
}

int CInDataValidation::ValidateRoleName(const PString& text) const
{
    return lengthIn(text, 1, 56);
}

int CInDataValidation::ValidateTokenName(const PString& text) const
{
    return lengthIn(text, 1, 56);
}

int CInDataValidation::ValidateHostName(const PString& text) const
{
    return lengthIn(text, 1, 64);
}

int CInDataValidation::ValidateMaskName(const PString& text) const
{
    return lengthIn(text, 1, 132);
}

int CInDataValidation::ValidateName(const PString& text) const
{
    return lengthIn(text, 1, 200);
}

int CInDataValidation::ValidateMemberSourceName(const PString& text) const
{
    return lengthIn(text, 1, 240);
}

int CInDataValidation::ValidateUserName(const PString& text) const
{
    return lengthIn(text, 1, 255);
}

int CInDataValidation::ValidateString(const PString& text) const
{
    return lengthIn(text, 1, 400);
}

int CInDataValidation::ValidateIpAddress(const PString& text) const
{
    return ValidateString(text);
}

int CInDataValidation::ValidatePolicyName(const PString& name) const
{
    return checkName(name, false, "", "-_");
}

int CInDataValidation::ValidateDataElementName(const PString& name) const
{
    return checkName(name, false, "", "-_.");
}

int CInDataValidation::ValidateDataStoreName(const PString& name) const
{
    // Unlike the policy and data element names, this one may also start with a digit, "-" or "_".
    return checkName(name, true, "-_", "-_");
}

int CInDataValidation::ValidateAccess(const PString& bits) const
{
    const unsigned int n = bits.size();
    if (n != 4 && n != 8)
        return 0;
    const char* s = bits.c_str();
    for (unsigned int i = 0; i < n; ++i)
    {
        if (s[i] != '0' && s[i] != '1')
            return 0;
    }
    return 1;
}

int CInDataValidation::ValidateAudit(const PString& bits) const
{
    const unsigned int n = bits.size();
    if (n != 8 && n != 16)
        return 0;
    // ValidateAccess takes 4 or 8 characters, so 8 splits into 4 + 4 and 16 into 8 + 8; both
    // halves must pass.
    const int half = static_cast<int>(n / 2);
    return (ValidateAccess(bits.substr(0, half)) == 1 && ValidateAccess(bits.substr(n / 2, half)) == 1) ? 1
                                                                                                        : 0;
}

int CInDataValidation::ValidateMaxAndMinLength(int minLength, int maxLength, CError& error) const
{
    const char* reason = nullptr;
    // The first failing test decides the reason: 40 and 50 report only the minimum. Equal lengths
    // such as 5 and 5 pass.
    if (!inRange(minLength, 1, 38))
        reason = "Minlength is not within legal boundaries.";
    else if (!inRange(maxLength, 1, 38))
        reason = "Maxlength is not within legal boundaries.";
    else if (minLength > maxLength)
        reason = "Maxlength must be bigger than the minlength.";
    if (reason == nullptr)
        return 1;
    error.SetMessage(CError::eAttribute, PString(reason));
    return 0;
}

int CInDataValidation::ValidateStartAndExpireDate(PString expireDate, PString startDate, CError& error) const
{
    const int expire = dayNumber(expireDate);
    const int start = dayNumber(startDate);
    // An expire day of 0 or below, which includes an empty or non-numeric text, passes whatever
    // the start is. Otherwise it must lie strictly after the start: 11 against 10 passes, 10
    // against 10 fails.
    if (expire <= 0 || expire > start)
        return 1;
    error.SetMessage(CError::eAttribute, PString("Expire date must be bigger than start date."));
    return 0;
}

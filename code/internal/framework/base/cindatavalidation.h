#pragma once

#include "cerror.h"
#include "pstring.h"

// The value rules of administered data in one place. Stateless: make one on
// the stack.
//  - Range and form checks: 1 valid, 0 not.
//  - Length and name checks: 1 valid, -18 length out of bounds, -43 a
//    character not allowed. Lengths are bytes.
//  - Paired checks: 1, or 0 with the error set to class 600 and the reason.
class CInDataValidation
{
public:
    CInDataValidation() = default;
    virtual ~CInDataValidation() = default;

    int ValidateBoolean(int value) const;
    int ValidateDayNumber(int value) const;
    int ValidateHour(int value) const;
    int ValidateMinute(int value) const;
    int ValidateState(int value) const;
    int ValidateMaxLogFileSize(int megabytes) const;
    // 0 or below switches the check off.
    int ValidateCheckDiscSpaceInterval(int seconds) const;
    int ValidateMeteringInterval(int minutes) const;
    int ValidateDiscFull(int value) const;
    int ValidateCommunicationID(int value) const;
    int ValidateGID(long long gid) const;
    // The share modes 0666 and 0660 only.
    int ValidateAccessPermissions(unsigned int mode) const;
    // 0 or below switches the check off.
    int ValidateCheckUpdateInterval(int minutes) const;
    int ValidateNumber(int value) const;
    int ValidateID(int value) const;
    // 1 to 65535: a larger number would be cut to 16 bits and bind another port.
    int ValidatePortNumber(int port) const;

    int ValidateRoleName(const PString& text) const;
    int ValidateTokenName(const PString& text) const;
    int ValidateHostName(const PString& text) const;
    int ValidateMaskName(const PString& text) const;
    int ValidateName(const PString& text) const;
    int ValidateMemberSourceName(const PString& text) const;
    int ValidateUserName(const PString& text) const;
    int ValidateString(const PString& text) const;
    int ValidateIpAddress(const PString& text) const;

    int ValidatePolicyName(const PString& name) const;
    int ValidateDataElementName(const PString& name) const;
    int ValidateDataStoreName(const PString& name) const;

    // 4 or 8 characters of '0' and '1'.
    int ValidateAccess(const PString& bits) const;
    // Two access strings of equal length (8 or 16 characters in all).
    int ValidateAudit(const PString& bits) const;

    // Minimum first, then maximum.
    int ValidateMaxAndMinLength(int minLength, int maxLength, CError& error) const;
    // Expire date first, then start date, each a decimal day number.
    int ValidateStartAndExpireDate(PString expireDate, PString startDate, CError& error) const;
};

#pragma once

#include <cstdint>
#include <string>

#include <json/json.h>

// The one set of JSON accessors of policy management. None of them throws:
// JsonCpp's own conversions throw on a type mismatch, and an exception
// leaving a reader of downloaded documents would end the daemon.
class CJsonAccess
{
public:
    // JSON value types as the capability documents name them.
    enum eKind : int
    {
        eNull = 0,
        eInteger = 1,  // number without fraction or exponent, -2^31 .. 2^31-1
        eUInteger = 2, // such a number from 2^31 to 2^32-1
        eReal = 3,     // every other number
        eString = 4,
        eBoolean = 5,
        eArray = 6,
        eObject = 7,
    };

    // Parses with comments allowed and nesting bounded. 1, or -7 with the
    // parser's messages in errors (when given).
    static int Parse(const std::string& text, Json::Value& root, std::string* errors = nullptr);
    // Compact one-line text with a line feed at the end, members in name order.
    static std::string Write(const Json::Value& value);
    // Overwrites every string of the tree in place (member names included)
    // before the tree lets them go: policy documents hold keys and passwords.
    static void WipeStrings(Json::Value& value);

    static eKind Kind(const Json::Value& value);
    // The number as a signed 64-bit integer when it is of kind integer or
    // uinteger; false otherwise.
    static bool AsInteger(const Json::Value& value, int64_t& out);

    // The member, or null when value is not an object or has no such member.
    static const Json::Value* Member(const Json::Value& value, const char* name);
    // The member when it is an array, else null.
    static const Json::Value* Array(const Json::Value& value, const char* name);
    // The member when it is an object, else null.
    static const Json::Value* Object(const Json::Value& value, const char* name);
    // A text member; "" when absent, null or not a string.
    static std::string Text(const Json::Value& value, const char* name);
    // A number member as unsigned 32-bit: absent or null 0, true 1, false 0,
    // a non-negative integer itself, a non-negative real its integer part.
    // 1; -1 for a negative number, one beyond 2^32-1, a string, an array or
    // an object (out is then 0).
    static int U32(const Json::Value& value, const char* name, uint32_t& out);
    // The same for an element value rather than a member.
    static int U32(const Json::Value& value, uint32_t& out);
};

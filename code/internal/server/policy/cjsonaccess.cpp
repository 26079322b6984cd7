/*
 * Wraps JsonCpp so that callers get return codes, null pointers or defaults where the library
 * would throw. Parse and Write catch its exceptions, while the readers check a value's type before
 * converting it. Array, Object, Text and the named U32 all look their member up through Member,
 * and AsInteger relies on the ranges set by Kind. The functions keep no state between calls.
 */
#include "cjsonaccess.h"

#include <openssl/crypto.h>

#include <cmath>
#include <memory>
#include <sstream>

namespace
{
// Deep enough for any real policy; bounded so that a hostile document cannot
// exhaust the stack of the deployment thread.
constexpr int kMaxDepth = 64;
} // namespace

int CJsonAccess::Parse(const std::string& text, Json::Value& root, std::string* errors)
{
    try
    {
        Json::CharReaderBuilder builder;
        builder["allowComments"] = true;
        builder["collectComments"] = false;
        // JsonCpp throws once nesting passes this limit instead of returning false, so the catch
        // below is what turns such a document into -7.
        builder["stackLimit"] = kMaxDepth;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string messages;
        Json::Value parsed;
        if (!reader->parse(text.data(), text.data() + text.size(), &parsed, &messages))
        {
            if (errors)
                *errors = messages;
            return -7;
        }
        // Only a complete parse reaches root; after a failure it still holds what the caller had
        // in it.
        root.swap(parsed);
        return 1;
    }
    catch (const std::exception& e)
    {
        if (errors)
            *errors = e.what();
        return -7;
    }
}

std::string CJsonAccess::Write(const Json::Value& value)
{
    try
    {
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "";
        // Non-ASCII characters as \uXXXX escapes (pairs above U+FFFF).
        builder["emitUTF8"] = false;
        return Json::writeString(builder, value) + "\n";
    }
    catch (const std::exception&)
    {
        return "null\n";
    }
}

void CJsonAccess::WipeStrings(Json::Value& value)
{
    if (value.isString())
    {
        // getString exposes the value's own characters, whereas asString would return a copy and
        // leave the original unwiped. The length comes from the pointers, so embedded zero bytes
        // don't end the wipe early.
        const char* begin = nullptr;
        const char* end = nullptr;
        // The text lives in the value's own buffer; nothing else shares it.
        if (value.getString(&begin, &end) && end > begin)
            OPENSSL_cleanse(const_cast<char*>(begin), static_cast<size_t>(end - begin));
        return;
    }
    if (value.isArray() || value.isObject())
    {
        // Iterating by reference matters: a copied child would be wiped in place of the one in the
        // tree.
        for (Json::Value& child : value)
            WipeStrings(child);
    }
}

CJsonAccess::eKind CJsonAccess::Kind(const Json::Value& value)
{
    switch (value.type())
    {
    case Json::nullValue:
        return eNull;
    case Json::intValue:
    {
        // The same number may be stored signed or unsigned, so both branches apply the same
        // limits: 2147483647 is eInteger, 2147483648 eUInteger and 4294967296 eReal. Below
        // -2147483648 the result is eReal too.
        const Json::Int64 v = value.asInt64();
        if (v >= INT32_MIN && v <= INT32_MAX)
            return eInteger;
        return (v > 0 && v <= static_cast<Json::Int64>(UINT32_MAX)) ? eUInteger : eReal;
    }
    case Json::uintValue:
    {
        const Json::UInt64 v = value.asUInt64();
        if (v <= static_cast<Json::UInt64>(INT32_MAX))
            return eInteger;
        return v <= UINT32_MAX ? eUInteger : eReal;
    }
    case Json::realValue:
        return eReal;
    case Json::stringValue:
        return eString;
    case Json::booleanValue:
        return eBoolean;
    case Json::arrayValue:
        return eArray;
    case Json::objectValue:
        return eObject;
    }
    return eNull;
}

bool CJsonAccess::AsInteger(const Json::Value& value, int64_t& out)
{
    const eKind kind = Kind(value);
    if (kind != eInteger && kind != eUInteger)
        return false;
    // Kind has already limited the value to 2^32-1, so the cast from unsigned cannot overflow.
    out = value.type() == Json::uintValue ? static_cast<int64_t>(value.asUInt64()) : value.asInt64();
    return true;
}

const Json::Value* CJsonAccess::Member(const Json::Value& value, const char* name)
{
    // JsonCpp's find may throw on a value such as an array or a string, hence the check first.
    if (!value.isObject())
        return nullptr;
    return value.find(name, name + std::char_traits<char>::length(name));
}

const Json::Value* CJsonAccess::Array(const Json::Value& value, const char* name)
{
    const Json::Value* member = Member(value, name);
    return member && member->isArray() ? member : nullptr;
}

const Json::Value* CJsonAccess::Object(const Json::Value& value, const char* name)
{
    const Json::Value* member = Member(value, name);
    return member && member->isObject() ? member : nullptr;
}

std::string CJsonAccess::Text(const Json::Value& value, const char* name)
{
    const Json::Value* member = Member(value, name);
    return member && member->isString() ? member->asString() : std::string();
}

int CJsonAccess::U32(const Json::Value& value, uint32_t& out)
{
    out = 0;
    switch (value.type())
    {
    case Json::nullValue:
        return 1;
    case Json::booleanValue:
        out = value.asBool() ? 1 : 0;
        return 1;
    case Json::intValue:
    {
        const Json::Int64 v = value.asInt64();
        if (v < 0 || v > static_cast<Json::Int64>(UINT32_MAX))
            return -1;
        out = static_cast<uint32_t>(v);
        return 1;
    }
    case Json::uintValue:
    {
        const Json::UInt64 v = value.asUInt64();
        if (v > UINT32_MAX)
            return -1;
        out = static_cast<uint32_t>(v);
        return 1;
    }
    case Json::realValue:
    {
        const double v = value.asDouble();
        // The negated comparison also refuses NaN, which would pass a plain v < 0.0. 4294967295.9
        // is accepted and floors to 4294967295; 4294967296.0 and -0.5 give -1.
        if (!(v >= 0.0) || v >= 4294967296.0)
            return -1;
        out = static_cast<uint32_t>(std::floor(v));
        return 1;
    }
    default:
        return -1;
    }
}

int CJsonAccess::U32(const Json::Value& value, const char* name, uint32_t& out)
{
    const Json::Value* member = Member(value, name);
    if (!member)
    {
        // An absent member counts as success, so the result alone does not tell it from an
        // explicit 0.
        out = 0;
        return 1;
    }
    return U32(*member, out);
}

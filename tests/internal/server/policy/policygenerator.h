/*
 * Builds a complete policy document as JSON from a few counts, along with the token files that
 * document refers to. Nothing is random: families, names, keys and permissions are computed from
 * indexes, so the same shape gives the same output. Generate loops over elements, roles and users
 * and leaves the details to DataElement and Permission. TokenFiles has to be called with the same
 * shape, since it repeats the naming rule for the token elements. Loop indexes of elements start
 * at 0, while ids in the document start at 1.
 */
#pragma once

#include <cstdio>
#include <map>
#include <string>

#include <json/json.h>

#include "cjsonaccess.h"
#include "policytokenfiles.h"

// Generated policies: one policy of type 2 whose data elements cycle through
// every algorithm family, the fixed roles below plus further roles with
// permissions on a share of the elements, and users holding one role, every
// tenth of them a second one.
namespace policygen
{
// The values index the name table in FamilyName, so both must keep the same order. eToken has to
// stay last before the count, because Families cuts the cycle short there when tokens are left
// out.
enum eFamily : int
{
    eNoEnc,
    eAes256,
    eAes256KeyId,
    eAes128Iv,
    e3Des,
    eHmac,
    eDtp2,
    eFf1Numeric,
    eFf1Card,
    eToken,
    eFamilyCount
};

inline const char* FamilyName(int family)
{
    static const char* kNames[] = {"NOENC", "AES256", "AES256KID", "AES128IV", "3DES",
                                   "HMAC",  "DTP2",   "FF1NUM",    "FF1CC",    "TOKEN"};
    // There is no range check; callers pass a remainder modulo the number of families.
    return kNames[family];
}

// Data element i: the first of each family is "DE_<family>".
inline std::string ElementName(unsigned i, int families)
{
    // The suffix keeps names unique after the first cycle. With ten families, element 12 is
    // "DE_AES256KID_12"; with nine it is "DE_AES128IV_12".
    const std::string base = std::string("DE_") + FamilyName(static_cast<int>(i % unsigned(families)));
    return i < unsigned(families) ? base : base + "_" + std::to_string(i);
}

// Used for the data element and for its file, which is how the two find each other. The suffix is
// a number, so it cannot collide with the FPE IV element's name.
inline std::string TokenName(unsigned i) { return "TE_" + std::to_string(i); }
constexpr const char* kFpeIvElement = "TE_FPEIV";

// Fixed roles: 1 may do everything, 2 sees values masked but for the last
// four characters, 3 to 6 may only protect and get no-access operation 0
// (null), 1 (exception), 2 (protected value) and 3 (no-access value).
constexpr unsigned kFixedRoles = 6;

// Returns two hex digits per key byte, and the same key each time for the same arguments. For
// element 0 and id 1 the first bytes are 18 and 25, so the text starts with "1219".
inline std::string KeyHex(unsigned element, unsigned id, unsigned bytes)
{
    std::string hex;
    char two[3];
    for (unsigned j = 0; j < bytes; ++j)
    {
        // The mask keeps the value to two digits, which with the terminator just fills the buffer.
        std::snprintf(two, sizeof(two), "%02X", (element * 31 + id * 17 + j * 7 + 1) & 0xFF);
        hex += two;
    }
    return hex;
}

// Makes one entry per id. The id goes into the key value too, so the two keys of one element
// differ.
inline Json::Value Keys(unsigned element, unsigned bytes, std::initializer_list<unsigned> ids)
{
    Json::Value keys(Json::arrayValue);
    for (unsigned id : ids)
    {
        Json::Value key(Json::objectValue);
        key["id"] = id;
        key["keyvalue"] = KeyHex(element, id, bytes);
        keys.append(key);
    }
    return keys;
}

// The card variant differs from the numeric one in four settings: fromleft, fromright,
// splnumhandlingtype and valueidentification.
inline Json::Value Fpe(unsigned id, bool card)
{
    Json::Value fpe(Json::objectValue);
    fpe["id"] = id;
    fpe["plaintextalphabet"] = "NUMERIC";
    fpe["algorithm"] = "QID_AES256_CBC";
    fpe["mode"] = "FF1";
    // Must match the name under which TokenFiles always supplies a file.
    fpe["ivname"] = kFpeIvElement;
    Json::Value s(Json::objectValue);
    s["plainencoding"] = "ASCII";
    s["ciphertextalphabet"] = "NUMERIC";
    s["cipherencoding"] = "ASCII";
    s["mininputlength"] = 2;
    s["maxmessagelength"] = 64;
    s["lengthpreserving"] = 1;
    s["rounds"] = 10;
    s["allowseparators"] = 0;
    s["tweakmode"] = "EXT_API";
    s["maxtweaklength"] = 256;
    s["fromleft"] = card ? 6 : 0;
    s["fromright"] = card ? 4 : 0;
    s["keymode"] = "INTERNAL";
    s["allowshortinput"] = 0;
    s["splnumhandlingtype"] = card ? "CCN" : "NONE";
    s["valueidentification"] = card ? 1 : 0;
    s["valueidentificationpos"] = 0;
    // The settings are stored under the name of the alphabet, the same text as in
    // "plaintextalphabet"; changing one means changing the other.
    fpe["NUMERIC"] = s;
    return fpe;
}

// Fills in common defaults first, then lets the family override what differs. A new family
// therefore only needs to set its algorithm, its keys and its exceptions.
inline Json::Value DataElement(unsigned i, int families)
{
    const int family = static_cast<int>(i % unsigned(families));
    Json::Value e(Json::objectValue);
    e["id"] = i + 1;
    e["name"] = ElementName(i, families);
    e["type"] = 1;
    e["ivtype"] = "IV_NONE";
    e["checksumtype"] = "CHECKSUM_NONE";
    e["paddingtype"] = "PADDING_PKCS5";
    e["cipherformat"] = "CT_HEADER_FORMAT_NONE";
    // Points at the single key that most families create with the id i + 1. Families without keys,
    // or with several, have to override it.
    e["currentkeyid"] = i + 1;
    // As the central server sends them: every data element carries a
    // "tokenelement" object, empty where it uses no token element.
    e["tokenelement"] = Json::Value(Json::objectValue);
    switch (family)
    {
    case eNoEnc:
        e["algorithm"] = "QID_NONE";
        e["currentkeyid"] = 0;
        break;
    case eAes256:
        e["algorithm"] = "QID_AES256_CBC";
        e["keys"] = Keys(i, 32, {i + 1});
        break;
    // Two keys with fixed ids, where the element starts with key 1 and now uses key 2. This covers
    // a policy that lists more than the current key.
    case eAes256KeyId:
        e["algorithm"] = "QID_AES256_CBC";
        e["cipherformat"] = "CT_HEADER_INSERT_KEYID_V1";
        e["checksumtype"] = "CHECKSUM_CRC32";
        e["initialkeyid"] = 1;
        e["currentkeyid"] = 2;
        e["keys"] = Keys(i, 32, {1, 2});
        break;
    case eAes128Iv:
        e["algorithm"] = "QID_AES128_CBC";
        e["ivtype"] = "IV_SYSTEM_APPEND";
        e["checksumtype"] = "CHECKSUM_CRC32";
        e["keys"] = Keys(i, 16, {i + 1});
        break;
    // Triple DES takes three keys of 8 bytes, hence 24.
    case e3Des:
        e["algorithm"] = "QID_3DES_CBC";
        e["keys"] = Keys(i, 24, {i + 1});
        break;
    case eHmac:
        e["algorithm"] = "QID_SHA1_HMAC";
        e["keys"] = Keys(i, 32, {i + 1});
        break;
    case eDtp2:
        e["algorithm"] = "QID_AES256_DTP2";
        e["paddingtype"] = "PADDING_NONE";
        e["formatname"] = "NUMERIC";
        e["keys"] = Keys(i, 32, {i + 1});
        break;
    case eFf1Numeric:
    case eFf1Card:
        e["algorithm"] = "QID_FPE";
        e["paddingtype"] = "PADDING_NONE";
        e["fpeelement"] = Fpe(i + 1, family == eFf1Card);
        e["keys"] = Keys(i, 32, {i + 1});
        break;
    case eToken:
    {
        e["algorithm"] = "QID_TOKEN";
        e["paddingtype"] = "PADDING_NONE";
        e["currentkeyid"] = 0;
        e["tokenname"] = TokenName(i);
        Json::Value token;
        // The parsed object replaces the empty one set above, so only this family ends up with a
        // filled "tokenelement".
        CJsonAccess::Parse(policytoken::TokenElement(TokenName(i)), token);
        e["tokenelement"] = token;
        break;
    }
    }
    return e;
}

// Takes the element as an index from 0 but the role as an id from 1; the addition below gives the
// id that DataElement assigned.
inline Json::Value Permission(unsigned role, unsigned element, const char* access, unsigned noAccess)
{
    Json::Value p(Json::objectValue);
    p["policyid"] = 1;
    p["roleid"] = role;
    p["dataelementid"] = element + 1;
    p["access"] = access;
    p["audit"] = "11110000";
    p["noaccessoperation"] = noAccess;
    return p;
}

// m_elements must be at least 1, because Generate takes a remainder by it, and so must m_roles
// once there are more than six users. The fixed users hold roles 1 to 6, so m_roles should not go
// below kFixedRoles if they are included.
struct stShape
{
    unsigned m_users = 10;
    unsigned m_roles = kFixedRoles;
    unsigned m_elements = eFamilyCount;
    bool m_tokens = true; // token elements among the families
};

// eToken is 9, so without tokens the cycle covers the nine families before it.
inline int Families(const stShape& shape) { return shape.m_tokens ? eFamilyCount : eToken; }

// The fixed users: alice (role 1), viewer (2), denied0..denied3 (3..6),
// then user<n>.
inline Json::Value Generate(const stShape& shape)
{
    const int families = Families(shape);
    Json::Value policy(Json::objectValue);
    policy["id"] = 1;
    policy["name"] = "GEN";
    policy["type"] = 2;
    policy["checksum"] = "chk-gen";
    // Element 1, the first AES256 one, or element 0 when the shape has a single element.
    policy["defaultdataelement"] = ElementName(1 % shape.m_elements, families);
    policy["password"] = "gen-secret";
    // A reference into the policy, so the loop fills the document in place. It stays valid while
    // further members are added, as JsonCpp keeps object members in a map.
    Json::Value& elements = policy["dataelements"] = Json::Value(Json::arrayValue);
    for (unsigned i = 0; i < shape.m_elements; ++i)
        elements.append(DataElement(i, families));
    Json::Value& roles = policy["roles"] = Json::Value(Json::arrayValue);
    Json::Value& permissions = policy["roledataelementpermissions"] = Json::Value(Json::arrayValue);
    for (unsigned r = 1; r <= shape.m_roles; ++r)
    {
        Json::Value role(Json::objectValue);
        role["id"] = r;
        role["name"] = r == 1 ? std::string("R_ALL") : "R_" + std::to_string(r);
        role["starttime"] = 0;
        role["endtime"] = 0;
        role["checksum"] = "chk-r" + std::to_string(r);
        roles.append(role);
        for (unsigned e = 0; e < shape.m_elements; ++e)
        {
            // Roles 3 to 6 map to no-access operations 0 to 3. Roles above 6 get a permission only
            // where e + r is a multiple of 10, alternating between two access strings. For role 7,
            // element 3 (sum 10) gets "1110" with operation 2, and element 13 (sum 20) gets "0010"
            // with operation 0.
            if (r == 1)
                permissions.append(Permission(r, e, "1111", 1));
            else if (r == 2)
            {
                Json::Value p = Permission(r, e, "1010", 1);
                Json::Value mask(Json::objectValue);
                mask["id"] = 1;
                mask["masked"] = 0;
                mask["fromleft"] = 0;
                mask["fromright"] = 4;
                mask["character"] = "*";
                p["mask"] = mask;
                permissions.append(p);
            }
            else if (r <= kFixedRoles)
                permissions.append(Permission(r, e, "0010", r - 3));
            else if ((e + r) % 10 == 0)
                permissions.append(Permission(r, e, (e + r) % 20 ? "1110" : "0010", (e + r) % 4));
        }
    }
    Json::Value policyRoles(Json::arrayValue);
    Json::Value policyRole(Json::objectValue);
    policyRole["roleid"] = 1;
    policyRole["password"] = "all-secret";
    policyRoles.append(policyRole);
    policy["policyrole"] = policyRoles;

    Json::Value root(Json::objectValue);
    // Appending copies the policy, so it must be complete by now; later changes to the local
    // object would not reach the document.
    root["policies"].append(policy);
    static const char* kFixedUsers[] = {"alice", "viewer", "denied0", "denied1", "denied2", "denied3"};
    Json::Value& users = root["users"] = Json::Value(Json::arrayValue);
    for (unsigned u = 0; u < shape.m_users; ++u)
    {
        Json::Value user(Json::objectValue);
        user["name"] = u < kFixedRoles ? std::string(kFixedUsers[u]) : "user" + std::to_string(u);
        // Further users go round the roles: with six roles, user7 gets 1 + 7 % 6 = 2.
        user["roleid"] = u < kFixedRoles ? u + 1 : 1 + u % shape.m_roles;
        users.append(user);
        // A second role is a second entry under the same name, so the array can be longer than
        // m_users. With six roles, user10 is listed with role 5 and then with role 2. The default
        // of 10 users ends at user9 and has no such entry.
        if (u >= kFixedRoles && u % 10 == 0)
        {
            user["roleid"] = 1 + (u / 10) % shape.m_roles;
            users.append(user);
        }
    }
    Json::Value app(Json::objectValue);
    app["id"] = 1;
    app["name"] = "Payroll";
    app["applicationname"] = "payroll";
    app["applicationuser"] = "svc_pay";
    app["auditsuccess"] = 1;
    app["checksum"] = "chk-a1";
    root["applications"].append(app);
    Json::Value format;
    CJsonAccess::Parse(policytoken::NumericFormat(), format);
    root["formats"].append(format);
    Json::Value custom(Json::objectValue);
    custom["type"] = 1;
    custom["basefrom"] = 10;
    custom["asciiallowed"] = 1;
    custom["label"] = "NUMERIC";
    // The counter is unsigned, so the code points are stored as the numbers 48 to 57, ten digits
    // to match the base of 10.
    for (unsigned c = '0'; c <= '9'; ++c)
        custom["codepoints"].append(c);
    root["customformats"].append(custom);
    return root;
}

// The token files the generated policy needs, by item name.
inline std::map<std::string, std::string> TokenFiles(const stShape& shape)
{
    // Keys have the form "tokenelements/" plus the element name. The IV file is added whatever the
    // shape says about tokens.
    std::map<std::string, std::string> files;
    files[std::string("tokenelements/") + kFpeIvElement] = policytoken::File(kFpeIvElement, "", 77);
    if (shape.m_tokens)
        for (unsigned i = eToken; i < shape.m_elements; i += eFamilyCount)
            files["tokenelements/" + TokenName(i)] = policytoken::File(TokenName(i), "", i);
    return files;
}
} // namespace policygen

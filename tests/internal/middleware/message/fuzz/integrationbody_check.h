#pragma once

// One fuzz input for the integration body reader: the first byte picks a
// message id (every id with a table, and one without), the rest is the body.
// The translator must answer only its documented codes; a protect request
// reads the same straight and through the translator's lists, and one that
// decodes must encode back and decode to the same values (a number whose
// text is too long for an integer field comes back 0).
// Returns false when a property breaks; memory errors are the sanitizers'
// to catch.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cintegrationtranslator.h"
#include "creturncode.h"
#include "cwqcheckaccessreq.h"
#include "cwqgetcurrentkeyidreq.h"
#include "cwqgetdefaultdataelementreq.h"
#include "cwqgetkeyidreq.h"
#include "cwqprotectreq.h"
#include "cwqreencryptreq.h"
#include "cwqunprotectreq.h"
#include "messagetestapplication.h"

inline const unsigned int kIntegrationFuzzIds[] = {9002, 9004, 9006, 9008, 9010, 9000, 9014, 9016, 1000, 9052,
                                                   9054, 9027, 9029, 0,    9007, 9009, 9011, 9001, 9003, 9005,
                                                   9015, 9017, 1001, 9053, 9055, 9028, 9030, 9033};

inline bool IntegrationIsOneOf(int code, std::initializer_list<int> codes)
{
    for (int c : codes)
    {
        if (code == c)
        {
            return true;
        }
    }
    return false;
}

// With `repacked`, the values as a packed copy carries them: an integer
// field holds 0 for a number whose text is longer than 10 characters.
inline std::string IntegrationRequestValues(const CWQRequest& request, bool repacked = false)
{
    std::string text;
    for (int (CWQRequest::*getter)(CByteBuffer&) const :
         {&CWQRequest::GetData, &CWQRequest::GetExternalIV, &CWQRequest::GetOldExternalIV,
          &CWQRequest::GetExternalTweak, &CWQRequest::GetOldExternalTweak, &CWQRequest::GetPlainTextEncoding})
    {
        CByteBuffer bytes;
        (request.*getter)(bytes);
        PString hex;
        bytes.ToHex(hex);
        text += std::string(hex.c_str()) + "|";
    }
    for (int number : {request.GetFirstCall(), request.GetNullIndicator(), request.GetFunctionType(),
                       request.GetDataType(), request.GetVendor(), request.GetSecurityCordinateID()})
    {
        const bool tooLong = std::to_string(number).size() > 10;
        text += std::to_string(repacked && tooLong ? 0 : number) + "|";
    }
    if (const CWQReencryptReq* reprotect = dynamic_cast<const CWQReencryptReq*>(&request))
    {
        text += std::string(reprotect->GetOldDataElementName().c_str()) + "|";
    }
    return text + request.GetUserName().c_str() + "|" + request.GetDataElementName().c_str();
}

inline std::string IntegrationErrorText(const CError& error)
{
    PString text;
    error.GetMessage(text);
    std::string made = std::to_string(error.GetErrorCode()) + "|" + std::to_string(error.GetReturnCode()) + "|" +
                       text.c_str();
    for (const PString& parameter : error.GetParameterList())
    {
        made += "|" + std::string(parameter.c_str());
    }
    return made;
}

// The body read through the translator's lists (LoadBody, then Decode), as
// the request reads it without its direct reader.
inline int IntegrationDecodeByLists(CWQRequest& request, const CRequest& frame, CError& error)
{
    request.SetTranslator(2);
    CMessageTranslator* translator = request.GetTranslator();
    const int loaded = translator->LoadBody(request.GetHeader(), frame.GetRequestInfo(), frame.GetContent());
    if (loaded != RC_SUCCESS)
    {
        error = translator->GetError();
        return loaded;
    }
    return request.Decode(error);
}

// Decodes the body as a protect-family request, also through the lists into
// `lists`, which must give the same result, error and values; when that
// works, packs it again and decodes the packed body.
inline bool IntegrationRequestRoundTrip(CWQRequest& first, CWQRequest& second, CWQRequest& lists,
                                        const CByteBuffer& body)
{
    TestApplication();
    // The frame's header replaces the message's on a good unpack.
    const unsigned int id = first.GetHeader().GetMessageId();
    CRequest frame(1);
    CRequestInfo info;
    info.SetContentType(2);
    frame.SetRequestInfo(info);
    frame.SetContent(body);
    CError error;
    const int result = first.Unpack(frame, error);
    CError listsError;
    if (IntegrationDecodeByLists(lists, frame, listsError) != result ||
        IntegrationErrorText(listsError) != IntegrationErrorText(error) ||
        IntegrationRequestValues(lists) != IntegrationRequestValues(first))
    {
        return false;
    }
    if (result == RC_NOT_FOUND)
    {
        return error.GetErrorCode() == CError::eAttribute && error.GetParameterList().size() == 1;
    }
    if (result != RC_SUCCESS)
    {
        return IntegrationIsOneOf(result, {RC_PARSE_ERROR, RC_OUT_OF_MEMORY});
    }
    // Packed under the request id, the body comes out with a status field ahead.
    CResponse packed(id);
    packed.SetRequestInfo(info);
    if (first.Pack(packed) != RC_SUCCESS || packed.GetContent().GetCount() < 8)
    {
        return false;
    }
    const CByteBuffer& written = packed.GetContent();
    frame.SetContent(CByteBuffer(written.GetData() + 8, written.GetCount() - 8));
    return second.Unpack(frame, error) == RC_SUCCESS &&
           IntegrationRequestValues(first, true) == IntegrationRequestValues(second);
}

inline bool IntegrationCheckOne(const std::uint8_t* data, std::size_t size)
{
    if (size == 0 || size > 0xFFFFFFFFu)
    {
        return true;
    }
    const std::size_t idCount = sizeof(kIntegrationFuzzIds) / sizeof(kIntegrationFuzzIds[0]);
    const unsigned int id = kIntegrationFuzzIds[data[0] % idCount];
    const CByteBuffer body(data + 1, static_cast<unsigned int>(size - 1));

    CIntegrationTranslator translator;
    CRequest frame(id);
    frame.SetContent(body);
    const int loaded = translator.LoadData(frame);
    const int noTable = id == 9033 ? RC_FAILED : RC_SUCCESS;
    if (!IntegrationIsOneOf(loaded,
                            {RC_SUCCESS, noTable, RC_PARSE_ERROR, RC_OUT_OF_MEMORY, RC_BUFFER_TOO_SMALL}))
    {
        return false;
    }
    for (const char* element : {"member",
                                "dataelement",
                                "olddataelement",
                                "oldexternaliv",
                                "newexternaliv",
                                "oldexternaltweak",
                                "newexternaltweak",
                                "plaintextencoding",
                                "targetuserfirstcall",
                                "function",
                                "datatype",
                                "encryptdata",
                                "hashdata",
                                "accesstype",
                                "policy",
                                "isnull",
                                "securitycoordinate",
                                "databaseorapplicationvendor",
                                "login",
                                "error",
                                "returnvalue",
                                "noaccessdataelement"})
    {
        CMessageAttributeList list{PString(element)};
        if (!IntegrationIsOneOf(translator.Decode(list), {RC_SUCCESS, RC_NOT_FOUND}))
        {
            return false;
        }
    }

    CWQProtectReq protect;
    CWQProtectReq protectAgain;
    CWQProtectReq protectByLists;
    CWQUnProtectReq unprotect;
    CWQUnProtectReq unprotectAgain;
    CWQUnProtectReq unprotectByLists;
    CWQReencryptReq reprotect;
    CWQReencryptReq reprotectAgain;
    CWQReencryptReq reprotectByLists;
    if (!IntegrationRequestRoundTrip(protect, protectAgain, protectByLists, body) ||
        !IntegrationRequestRoundTrip(unprotect, unprotectAgain, unprotectByLists, body) ||
        !IntegrationRequestRoundTrip(reprotect, reprotectAgain, reprotectByLists, body))
    {
        return false;
    }

    // The question requests of the family read the same body.
    CWQGetDefaultDataelementReq defaultDataElement;
    CWQCheckAccessReq checkAccess;
    CWQGetCurrentKeyIdReq currentKeyId;
    CWQGetKeyIdReq keyId;
    for (CBaseMessage* message :
         std::initializer_list<CBaseMessage*>{&defaultDataElement, &checkAccess, &currentKeyId, &keyId})
    {
        CRequest frame(1);
        CRequestInfo info;
        info.SetContentType(2);
        frame.SetRequestInfo(info);
        frame.SetContent(body);
        CError error;
        const int result = message->Unpack(frame, error);
        if (result == RC_NOT_FOUND
                ? !(error.GetErrorCode() == CError::eAttribute && error.GetParameterList().size() == 1)
                : !IntegrationIsOneOf(result, {RC_SUCCESS, RC_PARSE_ERROR, RC_OUT_OF_MEMORY}))
        {
            return false;
        }
    }
    return true;
}

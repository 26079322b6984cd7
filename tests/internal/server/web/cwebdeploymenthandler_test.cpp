#include "cwebdeploymenthandler.h"

#include <gtest/gtest.h>

#include <string>

#include "chttpclient.h"
#include "cptlibenv.h"

namespace
{
const char* const kPaths = "\"downloaduri\":\"d\",\"statusuri\":\"s\",\"keyuri\":\"k\"";
const char* const kStore =
    "\"datastore\":{\"name\":\"D\",\"activekey\":{\"uid\":\"K\",\"keyvalue\":"
    "\"MTExMTExMTExMTExMTExMTExMTExMTExMTExMTExMTE=\"}}";
} // namespace

// The node id is only logged, so no value of it may stop a registration.
TEST(CWebDeploymentHandler, AnyNodeIdInTheAnswerIsOnlyLogged)
{
    CCptLibStart lib;
    const char* const ids[] = {"-1", "-2.0", "1e30", "18446744073709551615", "0.5", "\"7\"", "null"};
    for (const char* id : ids)
    {
        SCOPED_TRACE(id);
        // A fresh handler each time: the id is logged once per handler.
        CWebDeploymentHandler handler(nullptr, new CHttpClient(), "https://127.0.0.1/", "1", "p", "h", "127.0.0.1",
                                      "0123456789ABCDEF0123456789ABCDEF", 1);
        const std::string answer = std::string("{\"id\":") + id + "," + kStore + "," + kPaths + "}";
        CDeploymentUri uris;
        PString uid;
        CByteBuffer key;
        int rc = 99;
        EXPECT_NO_THROW(rc = handler.HandleRegisterResponse(answer.c_str(), uris, uid, key));
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(key.GetCount(), 32u);
    }
}

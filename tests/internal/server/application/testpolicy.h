/*
 * Builds a policy through the policy builder and returns its serialized bytes as a vector. Roles,
 * data elements, users and a trusted application go into the builder first; then it is serialized
 * and destroyed. The timestamp and the empty string mode can be chosen by the caller.
 */
#pragma once

#include <vector>

#include "../../protection/provider/policyfixture.h"
#include "ppolicybuilder.h"

// A small published policy: two data elements, one trusted application,
// three users of two roles.
inline std::vector<unsigned char> TestPolicyImage(uint32_t timestamp = 0, uint32_t emptyStringMode = 1)
{
    stP_POLICYBUILDER* builder = nullptr;
    P_createPolicyBuilder(&builder, nullptr);
    P_setPolicyTimestamp(builder, timestamp, nullptr);
    P_setEmptyString(builder, emptyStringMode, nullptr);
    CPolicyFixture::AddRole(builder, 1, {CPolicyFixture::Access(10, 1, 0), CPolicyFixture::Access(2)});
    stP_DATAELEMENT_ACCESS masked = CPolicyFixture::Access(2);
    masked.m_ui1MaskLeft = 5;
    masked.m_ui1MaskRight = 4;
    masked.m_ui1MaskCharacter = '*';
    masked.m_ui1NoAccessOperation = 1;
    CPolicyFixture::AddRole(builder, 2, {masked, CPolicyFixture::Access(0)});
    stP_DATAELEMENT_KEY card = CPolicyFixture::DataElement("card", static_cast<eP_CRYPTO_ALGORITHM>(11), nullptr, 0);
    card.m_ui4CurrentKeyId = 7;
    stP_DATAELEMENT_KEY name = CPolicyFixture::DataElement("name", static_cast<eP_CRYPTO_ALGORITHM>(1), nullptr, 0);
    name.m_ui4CipherFormat = 1;
    strncpy(name.m_szTokenName, "tok1", sizeof(name.m_szTokenName) - 1);
    P_addPolicyDataElement(builder, &card, sizeof(card), nullptr);
    P_addPolicyDataElement(builder, &name, sizeof(name), nullptr);
    // The number is the user's role as added above: alice and carolineX have role 1, bob has role
    // 2.
    CPolicyFixture::AddUsers(builder, {{"alice", 1}, {"bob", 2}, {"carolineX", 1}});
    stP_TRUSTED_APP app = CPolicyFixture::TrustedApp("Payroll", "payroll.exe", "svc");
    app.m_ui1AuditSuccess = 1;
    P_addTrustedApplication(builder, &app, sizeof(app), nullptr);
    unsigned int size = 0;
    // Called without a buffer to learn the size, then again to fill a vector of that size. Nothing
    // may be added to the builder between the two calls, or the size would no longer fit.
    P_serializePolicyBuilder(builder, nullptr, &size, nullptr);
    std::vector<unsigned char> image(size);
    P_serializePolicyBuilder(builder, image.data(), &size, nullptr);
    // The image is held in the vector's own memory, so the builder can go before the return.
    P_destroyPolicyBuilder(&builder, nullptr);
    return image;
}

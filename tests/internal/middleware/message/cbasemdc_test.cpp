/*
 * Checks that a bare CBaseMdc answers its Encode and Decode overloads with RC_NOT_SUPPORTED, so a
 * container that offers one of these forms must override it.
 */
#include <gtest/gtest.h>

#include "cbasemdc.h"
#include "creturncode.h"

namespace
{
TEST(CBaseMdc, EveryFormAContainerDoesNotProvideIsNotSupported)
{
    CBaseMdc container;
    CMessageAttributeList list;
    CError error;
    EXPECT_EQ(container.Encode(list), RC_NOT_SUPPORTED);
    EXPECT_EQ(container.Encode(static_cast<CMessageTranslator*>(nullptr)), RC_NOT_SUPPORTED);
    EXPECT_EQ(container.Decode(list, error), RC_NOT_SUPPORTED);
    EXPECT_EQ(container.Decode(list, error, nullptr), RC_NOT_SUPPORTED);
}
} // namespace

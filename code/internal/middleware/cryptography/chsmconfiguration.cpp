/*
 * Clears the PIN in the destructor body, before the string member itself is destroyed.
 */
#include "chsmconfiguration.h"

#include "secretwipe.h"

CHsmConfiguration::~CHsmConfiguration()
{
    WipeSecret(m_sUserPin);
}

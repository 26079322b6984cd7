#include <gtest/gtest.h>

#include "fuzz/integrationbody_check.h"
#include "zavtestcorpus.h"

namespace
{
// The seed inputs of the fuzz target hold the same properties here.
TEST(IntegrationBodyFuzz, CorpusReplays)
{
    ReplayCorpus(ZAV_INTEGRATION_CORPUS, IntegrationCheckOne);
}
} // namespace

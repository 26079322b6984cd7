// bench-libs: zav_policy GTest::gtest
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "../tests/internal/server/policy/policygenerator.h"
#include "../tests/internal/server/policy/policytesthost.h"
#include "cjsonaccess.h"
#include "cjsoncapabilities.h"
#include "cloadcodebookreq.h"
#include "cloadcodebookrsp.h"
#include "cloadcodebookservice.h"
#include "cpolicycapabilities.h"
#include "cpolicyinfojsonpublisher.h"
#include "cpolicyjsonpublisher.h"
#include "cpolicymanager.h"

// One deployment of a generated policy, from its JSON text to the published
// policy, policy-info and codebook shares (capability check, store, images),
// beside parsing the same text alone.
namespace
{
// m_host must stay declared before m_manager: members are initialised in that order, and the
// manager receives the host's address. On destruction the manager goes first, while the host still
// exists.
struct stDeployment
{
    explicit stDeployment(const policygen::stShape& shape) : m_host(90), m_manager(&m_host)
    {
        for (const auto& file : policygen::TokenFiles(shape))
            m_host.m_tokenFiles[file.first] = file.second;
        // The text is kept as well as given to the host, since the benchmarks parse it again and
        // report its size.
        m_text = CJsonAccess::Write(policygen::Generate(shape));
        m_host.SetPolicy(m_text);
        // A constructor has no return value, so the outcome is kept in m_ok for the caller to
        // check.
        m_ok = m_manager.Initialize(m_host.PolicySemaphore(), m_host.PolicyShare(), 0) == 1;
    }
    CTestPolicyHost m_host;
    CPolicyManager m_manager;
    std::string m_text;
    bool m_ok = false;
};

// Reads the first three benchmark arguments as users, roles and elements: {10000, 100, 1000} is
// 10000 users, 100 roles and 1000 elements. BM_PolicyStep has a fourth, which it reads itself.
policygen::stShape Shape(const benchmark::State& state)
{
    policygen::stShape shape;
    shape.m_users = static_cast<unsigned>(state.range(0));
    shape.m_roles = static_cast<unsigned>(state.range(1));
    shape.m_elements = static_cast<unsigned>(state.range(2));
    return shape;
}

void BM_PolicyDeployment(benchmark::State& state)
{
    // Generating the policy and initialising the manager happen here, before the loop, so only
    // Publish is timed.
    stDeployment d(Shape(state));
    if (!d.m_ok)
    {
        state.SkipWithError("manager not initialised");
        return;
    }
    for (auto _ : state)
    {
        if (d.m_manager.Publish() != 1)
        {
            state.SkipWithError(d.m_manager.GetErrorText().c_str());
            return;
        }
    }
    state.counters["json_bytes"] = static_cast<double>(d.m_text.size());
}

// The steps of a deployment alone, to show where the time goes: the
// capability check from the text (parse, check, compact text), then each
// publisher over the checked tree.
void BM_PolicyStep(benchmark::State& state)
{
    stDeployment d(Shape(state));
    const int step = static_cast<int>(state.range(3));
    CJsonCapabilities capabilities;
    capabilities.Load(CPolicyCapabilities::GetBuiltInDocument(), nullptr);
    Json::Value checked;
    CJsonAccess::Parse(d.m_text, checked);
    // Runs on the parsed tree before it is written back as text, so the host's validated policy
    // and the publishers below start from the same tree.
    capabilities.Validate(checked);
    d.m_host.SetValidatedPolicy(PString(CJsonAccess::Write(checked).c_str()));
    CPolicyJsonPublisher image(nullptr, &d.m_host);
    image.Initialize(d.m_host.PolicySemaphore(), d.m_host.PolicyShare(), 0);
    CPolicyInfoJsonPublisher info(nullptr, &d.m_host);
    // Published once before the loop whichever step is measured, because the codebook request
    // takes its update time and data elements from this image.
    if (image.Publish(checked) != 1)
    {
        state.SkipWithError("policy image failed");
        return;
    }
    CLoadCodebookReq request(4306);
    request.SetLastUpdatedTime(static_cast<long>(image.GetLastUpdatedTime()));
    request.SetPublishedDataElements(image.GetDataElements());
    for (auto _ : state)
    {
        int rc = 1;
        // Step 0 starts from the text in each pass and builds its own tree, so checked stays as it
        // is for the other steps.
        if (step == 0)
        {
            Json::Value tree;
            rc = CJsonAccess::Parse(d.m_text, tree);
            if (rc == 1)
                rc = capabilities.Validate(tree);
            benchmark::DoNotOptimize(CJsonAccess::Write(tree));
        }
        else if (step == 1)
            rc = image.Publish(checked);
        else if (step == 2)
            rc = info.Publish(checked);
        else
        {
            // Service and response are built anew in each pass and count towards the time; the
            // request is prepared once and reused.
            CLoadCodebookService service(&d.m_host);
            service.SetValidatedPolicy(&checked);
            CLoadCodebookRsp response(4307);
            rc = service.Execute(request, response);
        }
        if (rc != 1)
        {
            state.SkipWithError("step failed");
            return;
        }
    }
    // Indexed by the step number, so the order must match the branches above and the fourth
    // argument must stay within 0 to 3.
    static const char* kLabels[] = {"capability check", "policy image", "policy-info image", "codebook load"};
    state.SetLabel(kLabels[step]);
}

// Needs only the generated text, no host or manager, and generates it before the timing starts.
void BM_PolicyJsonParseBaseline(benchmark::State& state)
{
    const std::string text = CJsonAccess::Write(policygen::Generate(Shape(state)));
    for (auto _ : state)
    {
        Json::Value root;
        if (CJsonAccess::Parse(text, root) != 1 || !root.isObject())
        {
            state.SkipWithError("parse failed");
            break;
        }
    }
}
} // namespace

// Users grow tenfold from the first to the second set, elements from the second to the third, so
// the cost of each can be seen separately.
BENCHMARK(BM_PolicyDeployment)
    ->Args({1000, 100, 100})
    ->Args({10000, 100, 100})
    ->Args({10000, 100, 1000})
    ->Unit(benchmark::kMillisecond);
// The product of the lists gives four runs, one for each step, all on the largest shape used
// above.
BENCHMARK(BM_PolicyStep)
    ->ArgsProduct({{10000}, {100}, {1000}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond);
// The same three shapes as the deployment, so each deployment time has a parse time to set beside
// it.
BENCHMARK(BM_PolicyJsonParseBaseline)
    ->Args({1000, 100, 100})
    ->Args({10000, 100, 100})
    ->Args({10000, 100, 1000})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();

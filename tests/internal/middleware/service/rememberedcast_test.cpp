#include "rememberedcast.h"

#include <gtest/gtest.h>

#include <new>
#include <thread>

namespace
{
struct stRoot
{
    virtual ~stRoot() = default;
};
struct stSide
{
    virtual ~stSide() = default;
    int m_i4Side = 0;
};
// The side base lies after the root: a cast moves the pointer.
struct stBoth : stRoot, stSide
{
};
struct stRootOnly : stRoot
{
};

union uSlot
{
    uSlot() {}
    ~uSlot() {}
    stBoth m_both;
    stRootOnly m_rootOnly;
};

// Each step casts `make(slot)` and expects what dynamic_cast gives.
struct stStep
{
    const char* m_pszName;
    stRoot* (*m_pfnMake)(uSlot& slot);
};

stRoot* MakeBoth(uSlot& slot)
{
    return new (&slot.m_both) stBoth();
}
stRoot* MakeRootOnly(uSlot& slot)
{
    return new (&slot.m_rootOnly) stRootOnly();
}

TEST(RememberedCast, GivesTheCastOfTheObjectNowAtTheAddress)
{
    // One address, its object replaced between casts: a result remembered
    // by address alone would outlive the object it was made for.
    const stStep steps[] = {
        {"castable object", MakeBoth},
        {"same object again", nullptr},
        {"other class at the same address", MakeRootOnly},
        {"castable class back at the same address", MakeBoth},
    };
    uSlot slot;
    stRoot* object = nullptr;
    for (const stStep& step : steps)
    {
        SCOPED_TRACE(step.m_pszName);
        if (step.m_pfnMake != nullptr)
        {
            if (object != nullptr)
            {
                object->~stRoot();
            }
            object = step.m_pfnMake(slot);
        }
        EXPECT_EQ(RememberedCast<stSide>(object), dynamic_cast<stSide*>(object));
    }
    object->~stRoot();
}

TEST(RememberedCast, NullAndOtherObjectsAndThreads)
{
    stBoth first;
    stBoth second;
    stRootOnly plain;
    stRoot* const objects[] = {&first, &second, &plain, nullptr, &first, &plain, &second};
    for (stRoot* object : objects)
    {
        EXPECT_EQ(RememberedCast<stSide>(object), dynamic_cast<stSide*>(object));
    }
    // Another thread remembers its own casts.
    std::thread other([&] { EXPECT_EQ(RememberedCast<stSide>(static_cast<stRoot*>(&plain)), nullptr); });
    other.join();
    EXPECT_EQ(RememberedCast<stSide>(static_cast<stRoot*>(&second)), static_cast<stSide*>(&second));
}
} // namespace

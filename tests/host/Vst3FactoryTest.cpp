#include "Vst3Host.h"

#include "pluginterfaces/vst/vsttypes.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

using namespace klamhost;

namespace
{
constexpr uint32_t manufacturerCode = 0x46727277; // "Frrw"
constexpr uint32_t pluginCode = 0x4B6C6D31;       // "Klm1"

struct ExpectedClass
{
    std::array<uint32_t, 4> words;
    const char* category;
};

const ExpectedClass expectedClasses[] = {
    { { 0xABCDEF01, 0x9182FAEB, manufacturerCode, pluginCode }, "Audio Module Class" },
    { { 0xABCDEF01, 0x1234ABCD, manufacturerCode, pluginCode }, "Component Controller Class" },
};
} // namespace

TEST (Vst3Factory, ModuleEntryAndExitSucceedWithoutCreatingAnything)
{
    auto* handle = dlopen (pluginLibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (handle, nullptr) << dlerror();

    auto entry = reinterpret_cast<bool (*) (void*)> (dlsym (handle, "ModuleEntry"));
    auto exit = reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit"));
    ASSERT_NE (entry, nullptr);
    ASSERT_NE (exit, nullptr);
    EXPECT_NE (dlsym (handle, "GetPluginFactory"), nullptr);
    EXPECT_TRUE (entry (handle));
    EXPECT_TRUE (exit());
    dlclose (handle);
}

TEST (Vst3Factory, FactoryInfoNamesTheMakerWithEmptyAddressesAndUnicodeFlag)
{
    auto& module = sharedModule();
    ASSERT_TRUE (module.isLoaded()) << module.getError();

    sb::PFactoryInfo info;
    ASSERT_EQ (module.factory->getFactoryInfo (&info), sb::kResultOk);
    EXPECT_STREQ (info.vendor, "Ferrule Works");
    EXPECT_STREQ (info.url, "");
    EXPECT_STREQ (info.email, "");
    EXPECT_EQ (info.flags, 16);
}

TEST (Vst3Factory, BothClassesCarryTheirIdsAndIdentityInEightBitAndUnicodeForm)
{
    auto& module = sharedModule();
    ASSERT_TRUE (module.isLoaded()) << module.getError();
    ASSERT_EQ (module.factory->countClasses(), 2);

    auto factory2 = sb::FUnknownPtr<sb::IPluginFactory2> (module.factory);
    auto factory3 = sb::FUnknownPtr<sb::IPluginFactory3> (module.factory);
    ASSERT_TRUE (factory2);
    ASSERT_TRUE (factory3);

    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE (expectedClasses[i].category);

        sb::PClassInfo2 info;
        ASSERT_EQ (factory2->getClassInfo2 (i, &info), sb::kResultOk);
        EXPECT_EQ (uidWords (info.cid), expectedClasses[i].words);
        EXPECT_EQ (info.cardinality, 0x7FFFFFFF);
        EXPECT_STREQ (info.category, expectedClasses[i].category);
        EXPECT_STREQ (info.name, "Klam");
        EXPECT_EQ (info.classFlags, 0u);
        EXPECT_STREQ (info.subCategories, "Fx|Dynamics");
        EXPECT_STREQ (info.vendor, "Ferrule Works");
        EXPECT_STREQ (info.version, "1.0.3");
        EXPECT_STREQ (info.sdkVersion, kVstVersionString);

        sb::PClassInfoW wide;
        ASSERT_EQ (factory3->getClassInfoUnicode (i, &wide), sb::kResultOk);
        EXPECT_EQ (uidWords (wide.cid), expectedClasses[i].words);
        EXPECT_EQ (wide.cardinality, 0x7FFFFFFF);
        EXPECT_STREQ (wide.category, expectedClasses[i].category);
        EXPECT_EQ (toAscii (wide.name), "Klam");
        EXPECT_EQ (wide.classFlags, 0u);
        EXPECT_STREQ (wide.subCategories, "Fx|Dynamics");
        EXPECT_EQ (toAscii (wide.vendor), "Ferrule Works");
        EXPECT_EQ (toAscii (wide.version), "1.0.3");
        EXPECT_EQ (toAscii (wide.sdkVersion), kVstVersionString);
    }
}

TEST (Vst3Factory, ClassIdsReadAsTheSdkStringFormOfTheirWords)
{
    auto& module = sharedModule();
    ASSERT_TRUE (module.isLoaded()) << module.getError();

    sb::PClassInfo info;
    ASSERT_EQ (module.factory->getClassInfo (0, &info), sb::kResultOk);
    char text[40] = {};
    sb::FUID::fromTUID (info.cid).toString (text);
    EXPECT_STREQ (text, "ABCDEF019182FAEB467272774B6C6D31");
}

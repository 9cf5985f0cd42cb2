/*
 * Checks what a host learns from the plug-in library: its exported functions, the factory's
 * account of itself, the two classes it offers and the exact bytes of their IDs. The tests that
 * look at loading open the library themselves and close it again; the others use the one module
 * behind sharedModule() and stop at once with its error text if it failed to load. The ID checks
 * compare against one table, expectedClasses, whose order has to match the factory's class order.
 * Only the last test creates a plug-in instance, because it has to ask a live component for an
 * interface by raw ID.
 */
#include "Vst3Host.h"

#include "pluginterfaces/vst/vsttypes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

using namespace klamhost;

namespace
{
constexpr uint32_t manufacturerCode = 0x46727277; // "Frrw"
constexpr uint32_t pluginCode = 0x4B6C6D31;       // "Klm1"

struct ExpectedClass
{
    // The ID as four numbers, free of any byte layout, which is the form uidWords() returns.
    std::array<uint32_t, 4> words;
    const char* category;
};

// The tests use the factory's class index as the index into this table, so the audio component
// stays first and the controller second. The two IDs differ in their second word only.
const ExpectedClass expectedClasses[] = {
    { { 0xABCDEF01, 0x9182FAEB, manufacturerCode, pluginCode }, "Audio Module Class" },
    { { 0xABCDEF01, 0x1234ABCD, manufacturerCode, pluginCode }, "Component Controller Class" },
};
} // namespace

TEST (Vst3Factory, ModuleEntryAndExitSucceedWithoutCreatingAnything)
{
    std::string error;
    auto* handle = openLibrary (pluginLibraryPath(), error);
    ASSERT_NE (handle, nullptr) << error;

    // The entry stays an untyped pointer because its signature differs by platform:
    // callModuleEntry() casts it and passes the library handle everywhere but on Windows.
    auto* entry = findExport (handle, moduleEntryName);
    auto exit = reinterpret_cast<bool (*)()> (findExport (handle, moduleExitName));
    ASSERT_NE (entry, nullptr) << moduleEntryName;
    ASSERT_NE (exit, nullptr) << moduleExitName;
    EXPECT_NE (findExport (handle, "GetPluginFactory"), nullptr);
    EXPECT_TRUE (callModuleEntry (entry, handle));
    EXPECT_TRUE (exit());
    closeLibrary (handle);
}

#if defined(__linux__)
// klam-render reads its files through libsndfile; the plug-in has no use for it and must not make a host load it.
TEST (Vst3Factory, LoadingThePluginLoadsNoAudioFileLibrary)
{
    std::string error;
    auto* handle = openLibrary (pluginLibraryPath(), error);
    ASSERT_NE (handle, nullptr) << error;

    // The map lists every file mapped into this process, so a library pulled in as a dependency of
    // the plug-in shows up too. So would one that the test program itself links, which is why the
    // test program must stay free of libsndfile as well.
    std::ifstream maps ("/proc/self/maps");
    std::string line;
    bool pluginMapped = false;

    while (std::getline (maps, line))
    {
        EXPECT_EQ (line.find ("libsndfile"), std::string::npos) << line;
        // Without this the test could pass on a map that never showed the plug-in. The match is on
        // text, so the path of the loaded library has to contain Klam.so.
        pluginMapped = pluginMapped || line.find ("Klam.so") != std::string::npos;
    }

    EXPECT_TRUE (pluginMapped);
    closeLibrary (handle);
}
#endif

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

    // FUnknownPtr asks the factory for the newer interface and is null if it is refused, hence the
    // two assertions before the loop.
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
        // The expected text comes from the SDK headers this test is built with, so the plug-in
        // must be built against the same SDK version.
        EXPECT_STREQ (info.sdkVersion, kVstVersionString);

        sb::PClassInfoW wide;
        ASSERT_EQ (factory3->getClassInfoUnicode (i, &wide), sb::kResultOk);
        EXPECT_EQ (uidWords (wide.cid), expectedClasses[i].words);
        EXPECT_EQ (wide.cardinality, 0x7FFFFFFF);
        EXPECT_STREQ (wide.category, expectedClasses[i].category);
        // toAscii() turns each character from 128 up into a question mark, so a stray one makes
        // the comparison fail instead of going unnoticed.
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

// The SDK lays a class ID out in memory as COM does on Windows (the first word and the halves of the second
// least significant byte first) and as four big-endian words elsewhere; hosts compare these bytes.
TEST (Vst3Factory, ClassIdBytesFollowThePlatformsLayout)
{
    struct Case
    {
        const char* what;
        // Literal bytes, so that the COM layout is not derived by the code under test: 0xABCDEF01
        // is stored as 01 EF CD AB, 0x9182FAEB as 82 91 EB FA, and the last two words keep their
        // written order.
        unsigned char com[16];
        std::array<uint32_t, 4> words;
    };

    const Case cases[] = {
        { "audio component",
          { 0x01, 0xEF, 0xCD, 0xAB, 0x82, 0x91, 0xEB, 0xFA, 0x46, 0x72, 0x72, 0x77, 0x4B, 0x6C, 0x6D, 0x31 },
          expectedClasses[0].words },
        { "edit controller",
          { 0x01, 0xEF, 0xCD, 0xAB, 0x34, 0x12, 0xCD, 0xAB, 0x46, 0x72, 0x72, 0x77, 0x4B, 0x6C, 0x6D, 0x31 },
          expectedClasses[1].words },
        { "processor access",
          { 0xAB, 0xAB, 0x01, 0x01, 0xCD, 0xAB, 0x01, 0xEF, 0x46, 0x72, 0x72, 0x77, 0x4B, 0x6C, 0x6D, 0x31 },
          { 0x0101ABAB, 0xABCDEF01, manufacturerCode, pluginCode } },
    };

    const auto expectedBytes = [] (const Case& c)
    {
        std::array<unsigned char, 16> bytes{};
#if COM_COMPATIBLE
        std::memcpy (bytes.data(), c.com, 16);
#else
        // Picks byte i from the big-endian words: i = 5 takes word 1 shifted right by 16, so
        // 0x9182FAEB gives 0x82.
        for (size_t i = 0; i < 16; ++i)
            bytes[i] = (unsigned char) (c.words[i / 4] >> (24 - 8 * (i % 4)));
#endif
        return bytes;
    };

    auto& module = sharedModule();
    ASSERT_TRUE (module.isLoaded()) << module.getError();

    // Only the first two cases are classes of the factory; the third is an interface ID and is
    // tried on the component below.
    for (int i = 0; i < 2; ++i)
    {
        sb::PClassInfo info;
        ASSERT_EQ (module.factory->getClassInfo (i, &info), sb::kResultOk);
        std::array<unsigned char, 16> got{};
        std::memcpy (got.data(), info.cid, 16);
        EXPECT_EQ (got, expectedBytes (cases[i])) << cases[i].what;
    }

    // The wrapper's private interface is asked for by its ID alone: the component must answer those bytes.
    PluginInstance plugin (module);
    ASSERT_TRUE (plugin.isValid());
    const auto accessBytes = expectedBytes (cases[2]);
    sb::TUID accessId;
    std::memcpy (accessId, accessBytes.data(), 16);
    sb::FUnknown* access = nullptr;
    ASSERT_EQ (plugin.component->queryInterface (accessId, reinterpret_cast<void**> (&access)), sb::kResultOk);
    ASSERT_NE (access, nullptr);
    // A successful queryInterface hands over a reference, which must be given back before the
    // instance is torn down at the end of the test.
    access->release();
}

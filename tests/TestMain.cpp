#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
#if defined(_WIN32)
// Windows keeps the user's folders in the registry, not under HOME: the Windows tests run in a Wine prefix of
// their own instead.
std::string makePrivateHome()
{
    return {};
}
#else
/** Gives this test process a fresh home folder of its own below the one it was given.

    ctest runs every test as its own process, in parallel; tests that write the user preset folder
    or the shared settings file must not see each other's files.
*/
std::string makePrivateHome()
{
    const char* given = std::getenv ("HOME");
    const std::filesystem::path base =
        given != nullptr && *given != 0 ? given : std::filesystem::temp_directory_path().string();
    std::filesystem::create_directories (base);

    std::string pattern = (base / "test-XXXXXX").string();

    if (mkdtemp (pattern.data()) == nullptr)
        return {};

    setenv ("HOME", pattern.c_str(), 1);
    return pattern;
}
#endif
} // namespace

// Tests that need the message thread create it here, on the main thread, once for the run.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    const auto home = makePrivateHome();

    int result = 0;
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

    if (!home.empty())
    {
        std::error_code ignored;
        std::filesystem::remove_all (home, ignored);
    }

    return result;
}

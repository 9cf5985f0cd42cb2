#include "FuzzTargets.h"

#include <gtest/gtest.h>

namespace
{
using Target = void (*) (const uint8_t*, size_t);

struct FuzzTarget
{
    const char* name;
    Target function;
};

const FuzzTarget fuzzTargets[] = {
    { "state_blob", klamfuzz::fuzzStateBlob },
    { "user_preset", klamfuzz::fuzzUserPresetFile },
    { "shared_settings", klamfuzz::fuzzSharedSettingsFile },
    { "knob_text", klamfuzz::fuzzKnobText },
    { "wrapper_tree", klamfuzz::fuzzWrapperTree },
    { "render_options", klamfuzz::fuzzRenderOptions },
    { "audio_file", klamfuzz::fuzzAudioFile },
};

juce::File fuzzFolder()
{
    return juce::File (__FILE__).getParentDirectory();
}
} // namespace

// Every committed seed and every input that once made a fuzzer fail runs through the same code in the
// normal suite, so a fixed fault stays fixed.
TEST (FuzzReplay, EveryCommittedFuzzInputIsHandledWithoutAFault)
{
    int replayed = 0;

    for (const auto& target : fuzzTargets)
    {
        for (const char* kind : { "corpus", "regressions" })
        {
            const auto folder = fuzzFolder().getChildFile (kind).getChildFile (target.name);

            for (const auto& file : folder.findChildFiles (juce::File::findFiles, false))
            {
                SCOPED_TRACE (file.getFullPathName().toStdString());
                juce::MemoryBlock bytes;
                ASSERT_TRUE (file.loadFileAsData (bytes));
                target.function (static_cast<const uint8_t*> (bytes.getData()), bytes.getSize());
                ++replayed;
            }
        }
    }

    EXPECT_GT (replayed, 0);
}

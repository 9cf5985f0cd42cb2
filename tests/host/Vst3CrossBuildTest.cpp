// The Linux and the Windows build must sound the same and read each other's saved states: a project moves between
// computers. Each build's host test writes its audio and its state into the folder KLAM_EXCHANGE_DIR names and
// checks what the other build left there (scripts/test-windows.sh runs Linux, Windows, then Linux again).

#include "Vst3Host.h"

#include "processor/ParameterIds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace klamhost;

namespace
{
#if defined(_WIN32)
const char* const thisBuild = "windows";
const char* const otherBuild = "linux";
#else
const char* const thisBuild = "linux";
const char* const otherBuild = "windows";
#endif

vst::ParamID hashedId (const char* identifier)
{
    uint32_t h = 0;

    for (const char* c = identifier; *c != 0; ++c)
        h = h * 31u + (uint32_t) (unsigned char) *c;

    return h & 0x7FFFFFFFu;
}

std::vector<char> readFile (const std::filesystem::path& path)
{
    std::ifstream in (path, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

void writeFile (const std::filesystem::path& path, const void* data, size_t size)
{
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out.write (static_cast<const char*> (data), (std::streamsize) size);
}

/** A loud middle section between quiet ones, from integer arithmetic only, so that both builds would make the
    same samples; the first build to run stores it and the other reads it back, to be sure. */
std::vector<float> makeInput (int numSamples)
{
    std::vector<float> samples ((size_t) numSamples * 2);
    uint32_t state = 12345;

    for (size_t i = 0; i < samples.size(); ++i)
    {
        state = state * 1664525u + 1013904223u;
        const auto noise = (float) (state >> 8) / (float) (1u << 24) * 2.0f - 1.0f;
        const auto frame = (int) (i / 2);
        const auto level = frame > numSamples / 3 && frame < 2 * numSamples / 3 ? 0.9f : 0.05f;
        samples[i] = level * noise;
    }

    return samples;
}
} // namespace

TEST (Vst3CrossBuild, AudioAndStateMatchTheOtherBuild)
{
    const char* folder = std::getenv ("KLAM_EXCHANGE_DIR");

    if (folder == nullptr || *folder == 0)
        GTEST_SKIP() << "KLAM_EXCHANGE_DIR is not set";

    const std::filesystem::path dir (folder);
    const int blockSizes[] = { 512, 1, 37, 4096, 64, 1000, 3, 2048 };
    int total = 0;

    for (auto size : blockSizes)
        total += size;

    // Interleaved stereo.
    std::vector<float> input;
    const auto inputFile = dir / "input.f32";

    if (std::filesystem::exists (inputFile))
    {
        const auto bytes = readFile (inputFile);
        ASSERT_EQ (bytes.size(), (size_t) total * 2 * sizeof (float));
        input.resize ((size_t) total * 2);
        std::memcpy (input.data(), bytes.data(), bytes.size());
    }
    else
    {
        input = makeInput (total);
        writeFile (inputFile, input.data(), input.size() * sizeof (float));
    }

    auto& module = sharedModule();
    ASSERT_TRUE (module.isLoaded()) << module.getError();
    PluginInstance plugin (module);
    ASSERT_TRUE (plugin.isValid());
    ASSERT_TRUE (plugin.start (48000.0, 4096));

    ParamChanges changes;
    const std::pair<const char*, double> settings[] = {
        { ParameterIds::threshold, 0.3 }, { ParameterIds::ratio, 1.0 },   { ParameterIds::attack, 0.4 },
        { ParameterIds::release, 1.0 },   { ParameterIds::makeup, 0.45 }, { ParameterIds::hpf, 0.4 },
        { ParameterIds::mix, 0.7 },
    };

    for (const auto& [identifier, value] : settings)
        changes.add (hashedId (identifier), 0, value);

    std::vector<float> output ((size_t) total * 2);
    std::vector<float> left (4096), right (4096), outLeft (4096), outRight (4096);
    int offset = 0;

    for (auto size : blockSizes)
    {
        for (int i = 0; i < size; ++i)
        {
            left[(size_t) i] = input[(size_t) (offset + i) * 2];
            right[(size_t) i] = input[(size_t) (offset + i) * 2 + 1];
        }

        float* in[] = { left.data(), right.data() };
        float* out[] = { outLeft.data(), outRight.data() };
        ASSERT_EQ (plugin.process (in, out, size, offset == 0 ? &changes : nullptr), sb::kResultOk);

        for (int i = 0; i < size; ++i)
        {
            output[(size_t) (offset + i) * 2] = outLeft[(size_t) i];
            output[(size_t) (offset + i) * 2 + 1] = outRight[(size_t) i];
        }

        offset += size;
    }

    plugin.stop();
    const auto state = plugin.getState();
    ASSERT_GT (state.size(), 8u);
    writeFile (dir / (std::string (thisBuild) + "-output.f32"), output.data(), output.size() * sizeof (float));
    writeFile (dir / (std::string (thisBuild) + "-state.bin"), state.data(), state.size());

    const auto otherOutputFile = dir / (std::string (otherBuild) + "-output.f32");
    const auto otherStateFile = dir / (std::string (otherBuild) + "-state.bin");

    if (!std::filesystem::exists (otherOutputFile) || !std::filesystem::exists (otherStateFile))
    {
        // The script says when the other build must have run already.
        ASSERT_EQ (std::getenv ("KLAM_EXCHANGE_REQUIRE_OTHER"), nullptr)
            << "no files from the " << otherBuild << " build";
        GTEST_SKIP() << "the " << otherBuild << " build has not run yet; its files are compared on the next run";
    }

    // Every build and every code path (KLAM_CODE_PATH) gives the same bits: a project bounced on two computers nulls.
    const auto otherBytes = readFile (otherOutputFile);
    ASSERT_EQ (otherBytes.size(), output.size() * sizeof (float));
    std::vector<float> otherOutput (output.size());
    std::memcpy (otherOutput.data(), otherBytes.data(), otherBytes.size());
    double largestDifference = 0.0, largestChange = 0.0;
    size_t differing = 0, firstDiffering = 0;

    for (size_t i = 0; i < output.size(); ++i)
    {
        if (std::memcmp (&output[i], &otherOutput[i], sizeof (float)) != 0 && differing++ == 0)
            firstDiffering = i;
        largestDifference = std::max (largestDifference, (double) std::abs (output[i] - otherOutput[i]));
        largestChange = std::max (largestChange, (double) std::abs (output[i] - input[i]));
    }

    const char* path = std::getenv ("KLAM_CODE_PATH");
    EXPECT_EQ (differing, 0u) << "samples differ from the " << otherBuild << " build's, the first at " << firstDiffering
                              << ", by up to " << largestDifference
                              << " (this build's code path: " << (path != nullptr ? path : "the fastest") << ")";
    EXPECT_GT (largestChange, 0.05) << "the settings should make the compressor act";

    // The other build's state restores here and is stored again unchanged, byte for byte.
    const auto otherState = readFile (otherStateFile);
    PluginInstance restored (module);
    ASSERT_TRUE (restored.isValid());
    ASSERT_TRUE (restored.setState (otherState));
    EXPECT_EQ (restored.getState(), otherState);

    // And it means the same settings here as this build's own state does.
    PluginInstance own (module);
    ASSERT_TRUE (own.isValid());
    ASSERT_TRUE (own.setState (state));

    for (const auto& [identifier, value] : settings)
        EXPECT_EQ (restored.getParam (hashedId (identifier)), own.getParam (hashedId (identifier))) << identifier;

    EXPECT_EQ (state, otherState) << "both builds should store the same settings in the same bytes";
}

// A host that calls process() on its audio thread while another of its threads switches the plug-in off and
// on and changes its buses and its processing setup (a modular host's patcher does): nothing may crash, and under
// the thread sanitizer nothing may race.

#include "Vst3Host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace klamhost;

TEST (Vst3Concurrency, ProcessKeepsRunningSafelyWhileAnotherThreadReconfiguresThePlugin)
{
    ASSERT_TRUE (sharedModule().isLoaded()) << sharedModule().getError();
    PluginInstance plugin (sharedModule());
    ASSERT_TRUE (plugin.isValid());
    ASSERT_TRUE (plugin.start (48000.0, 512));

    std::atomic<bool> reconfiguring{ true };
    std::atomic<int> blocks{ 0 };
    std::atomic<bool> finite{ true };

    std::thread audio (
        [&]
        {
            // The host's buffers stay stereo whatever it tells the plug-in, as a host mid-change has them.
            std::vector<float> inLeft (512), inRight (512), outLeft (512), outRight (512);
            float* in[] = { inLeft.data(), inRight.data() };
            float* out[] = { outLeft.data(), outRight.data() };

            for (int block = 0; reconfiguring.load() || block < 8; ++block)
            {
                for (size_t i = 0; i < inLeft.size(); ++i)
                    inLeft[i] = inRight[i] = 0.5f * std::sin (0.01f * (float) (i + (size_t) block * 512));

                vst::AudioBusBuffers inputs, outputs;
                inputs.numChannels = outputs.numChannels = 2;
                inputs.channelBuffers32 = in;
                outputs.channelBuffers32 = out;

                vst::ProcessData data;
                data.processMode = vst::kRealtime;
                data.symbolicSampleSize = vst::kSample32;
                data.numSamples = 1 + block % 256;
                data.numInputs = data.numOutputs = 1;
                data.inputs = &inputs;
                data.outputs = &outputs;
                plugin.processor->process (data);

                for (int i = 0; i < data.numSamples; ++i)
                    if (!std::isfinite (outLeft[(size_t) i]) || !std::isfinite (outRight[(size_t) i]))
                        finite = false;

                ++blocks;
            }
        });

    while (blocks.load() == 0)
        std::this_thread::yield();

    // Each round as a host changes the plug-in's configuration: stop, new buses, a new rate and block size, start.
    for (int round = 0; round < 5000; ++round)
    {
        auto arrangement = round % 2 == 0 ? vst::SpeakerArr::kMono : vst::SpeakerArr::kStereo;
        vst::ProcessSetup setup{ vst::kRealtime, vst::kSample32, round % 3 == 0 ? 256 : 512,
                                 round % 2 == 0 ? 44100.0 : 48000.0 };
        plugin.processor->setProcessing (false);
        plugin.component->setActive (false);
        plugin.processor->setBusArrangements (&arrangement, 1, &arrangement, 1);
        plugin.component->activateBus (vst::kAudio, vst::kInput, 0, true);
        plugin.component->activateBus (vst::kAudio, vst::kOutput, 0, true);
        plugin.processor->setupProcessing (setup);
        plugin.component->setActive (true);
        plugin.processor->setProcessing (true);
    }

    reconfiguring = false;
    audio.join();

    EXPECT_TRUE (finite.load());

    // Once the host has settled, the plug-in processes normally again.
    plugin.stop();
    ASSERT_TRUE (plugin.setChannels (2));
    ASSERT_TRUE (plugin.start (48000.0, 512));
    std::vector<float> left (256, 0.25f), right (256, 0.25f), outLeft (256), outRight (256);
    float* in[] = { left.data(), right.data() };
    float* out[] = { outLeft.data(), outRight.data() };
    EXPECT_EQ (plugin.process (in, out, 256, nullptr), sb::kResultOk);
    EXPECT_NE (outLeft, std::vector<float> (256, 0.0f));
}

/*
 * Replaces the global allocation operators, and on plain glibc builds malloc and its relatives, so
 * that tests can count the heap use of the processor. Each replacement reports to process-wide
 * counters, but only when the calling thread has raised its own flag through an ArmedScope. The
 * tests zero a counter, keep the scope around the calls they measure, and read the counter once
 * the scope has closed, so their own set-up and assertions stay out of the figures. The last two
 * apply this to the listen feature: when its buffer is made, and whether the audio thread stays
 * off the heap while the message loop finishes a listen.
 */
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

// The replacements below pair every allocation with the matching release through malloc and free,
// which GCC cannot see once it inlines them into each other.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// Counts heap use on the armed thread only: the test binary is shared, and other threads (the
// framework's timer and message threads) may allocate freely while processBlock is measured.
namespace
{
// The constant initialiser means no constructor has to run before malloc reads this flag on a new
// thread.
thread_local bool armed = false;
// Counts releases as well as allocations, and one new can add two: one in operator new and one in
// the malloc beneath it. So where new is involved, only zero can be compared exactly.
std::atomic<int> allocations{ 0 };
// Bytes in the biggest single armed request since the last reset; releases leave it alone.
std::atomic<std::size_t> largestAllocation{ 0 };

void countArmed (std::size_t size)
{
    if (!armed)
        return;

    allocations.fetch_add (1);

    if (size > largestAllocation.load())
        largestAllocation.store (size);
}

// Returns null on failure instead of throwing, so that each operator can choose between bad_alloc
// and a null result.
void* countedAllocate (std::size_t size, std::size_t alignment = 0)
{
    countArmed (size);

    void* p = nullptr;
    // malloc already aligns for max_align_t, so only stricter requests take the other route.
    if (alignment > alignof (std::max_align_t))
    {
        // An empty request is raised to one byte because operator new must return a non-null
        // pointer for it, which the C allocators do not promise. On failure p is set to null
        // explicitly, since posix_memalign need not leave it so.
        if (posix_memalign (&p, alignment, size == 0 ? 1 : size) != 0)
            p = nullptr;
    }
    else
    {
        p = std::malloc (size == 0 ? 1 : size);
    }
    return p;
}

// Arms the calling thread for the life of the object. The flag is a plain bool, so scopes must not
// be nested: the end of the inner one would disarm the outer.
struct ArmedScope
{
    ArmedScope() { armed = true; }
    ~ArmedScope() { armed = false; }
};
} // namespace

void* operator new (std::size_t size)
{
    if (void* p = countedAllocate (size))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size)
{
    return operator new (size);
}

void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    return countedAllocate (size);
}

void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    return countedAllocate (size);
}

void* operator new (std::size_t size, std::align_val_t alignment)
{
    if (void* p = countedAllocate (size, static_cast<std::size_t> (alignment)))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size, std::align_val_t alignment)
{
    return operator new (size, alignment);
}

// The other forms of delete end up here, which works because free releases memory from both malloc
// and posix_memalign. Deleting null is not counted.
void operator delete (void* p) noexcept
{
    if (p != nullptr && armed)
        allocations.fetch_add (1);
    std::free (p);
}

void operator delete[] (void* p) noexcept
{
    operator delete (p);
}

void operator delete (void* p, std::size_t) noexcept
{
    operator delete (p);
}

void operator delete[] (void* p, std::size_t) noexcept
{
    operator delete (p);
}

void operator delete (void* p, std::align_val_t) noexcept
{
    operator delete (p);
}

void operator delete[] (void* p, std::align_val_t) noexcept
{
    operator delete (p);
}

void operator delete (void* p, std::size_t, std::align_val_t) noexcept
{
    operator delete (p);
}

void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept
{
    operator delete (p);
}

// malloc itself is counted through glibc's own entry points, which the replacements below
// forward to. Sanitizer runtimes replace malloc themselves, so those builds count new only.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KLAM_COUNT_MALLOC 0
#endif
#endif
#ifndef KLAM_COUNT_MALLOC
#define KLAM_COUNT_MALLOC 1
#endif
#else
#define KLAM_COUNT_MALLOC 0
#endif

#if KLAM_COUNT_MALLOC
// These definitions take the place of the C library's, so heap use that bypasses operator new is
// counted too. Forwarding to the __libc_ names avoids calling back into these same functions
// without end. posix_memalign is not replaced, so an over-aligned new is counted only in
// countedAllocate.
extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void __libc_free (void*);

    void* malloc (std::size_t size)
    {
        countArmed (size);
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size)
    {
        countArmed (count * size);
        return __libc_calloc (count, size);
    }

    void* realloc (void* p, std::size_t size)
    {
        // One realloc counts as one, whether it grows in place, moves the block or starts from
        // null.
        countArmed (size);
        return __libc_realloc (p, size);
    }

    void free (void* p)
    {
        if (p != nullptr && armed)
            allocations.fetch_add (1);
        __libc_free (p);
    }
}
#endif

TEST (RealtimeAllocation, TheCounterSeesHeapUseOnTheArmedThreadOnly)
{
    allocations = 0;
    {
        const ArmedScope scope;
        delete new int (3);
    }
    // One for new and one for delete; where malloc is counted as well, the pair can reach four.
    EXPECT_GE (allocations.load(), 2);

#if KLAM_COUNT_MALLOC
    allocations = 0;
    {
        const ArmedScope scope;
        std::free (std::malloc (16));
    }
    EXPECT_EQ (allocations.load(), 2);
#endif

    // This thread is not armed, so neither its new and delete nor the creation of the thread may
    // count, while the armed thread only yields.
    allocations = 0;
    delete new int (4);
    std::thread (
        []
        {
            const ArmedScope scope;
            std::this_thread::yield();
        })
        .join();
    EXPECT_EQ (allocations.load(), 0);
}

TEST (RealtimeAllocation, ProcessBlockAllocatesNothingWhileTheFilterSwitchesAndParametersMove)
{
    using ProcessorHarness::set;

    for (const int numChannels : { 1, 2 })
    {
        KlamProcessor processor;
        const auto layout = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        processor.setBusesLayout ({ { layout }, { layout } });
        processor.prepareToPlay (48000.0, 4096);

        juce::AudioBuffer<float> audio (numChannels, 4096);
        juce::MidiBuffer midi;
        const float hpfSteps[] = { 0.0f, 80.0f, 120.0f, 1.0f, 0.0f, 300.0f };
        const int blockSizes[] = { 1, 32, 500, 4096, 0, 64 };
        allocations = 0;

        for (int n = 0; n < 60; ++n)
        {
            // The host's parameter changes happen between blocks, outside the measurement.
            set (processor, ParameterIds::hpf, hpfSteps[n % 6]);
            // Runs from -40 to -1 dB, then starts again at n = 40.
            set (processor, ParameterIds::threshold, -40.0f + static_cast<float> (n % 40));
            set (processor, ParameterIds::ratio, static_cast<float> (n % 3));
            set (processor, ParameterIds::attack, static_cast<float> (n % 6));
            set (processor, ParameterIds::release, static_cast<float> (n % 5));
            set (processor, ParameterIds::makeup, static_cast<float> (n % 20) - 5.0f);
            // 17 and 101 share no factor, so the 60 blocks get 60 different mixes, scattered
            // between 0 and 100.
            set (processor, ParameterIds::mix, static_cast<float> ((n * 17) % 101));
            if (n == 30)
                processor.startListen();

            ProcessorHarness::fillNoise (audio, 0.8f, static_cast<unsigned> (n));
            juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), numChannels, 0, blockSizes[n % 6]);

            // Opened after the noise is made and closed at the end of the iteration, so only
            // processBlock is measured.
            const ArmedScope scope;
            processor.processBlock (block, midi);
        }

        EXPECT_EQ (allocations.load(), 0) << numChannels << " channels";
    }
}

TEST (RealtimeAllocation, TheCaptureIsMadeByTheFirstListenAndNotByPrepareToPlay)
{
    constexpr double rate = 96000.0;
    // Six seconds of floats: at 96 kHz, 576000 samples or 2304000 bytes. The limit of a sixteenth,
    // 144000 bytes, is also far below a 48 kHz capture.
    constexpr std::size_t captureBytes = static_cast<std::size_t> (rate * 6.0) * sizeof (float);
    KlamProcessor processor;

    for (const double prepared : { 48000.0, rate })
    {
        largestAllocation = 0;
        {
            const ArmedScope scope;
            processor.prepareToPlay (prepared, 512);
        }
        EXPECT_LT (largestAllocation.load(), captureBytes / 16) << prepared;
    }

    largestAllocation = 0;
    {
        const ArmedScope scope;
        processor.startListen();
    }
    EXPECT_EQ (largestAllocation.load(), captureBytes);

    // From then on a new rate sizes the capture that exists.
    largestAllocation = 0;
    {
        const ArmedScope scope;
        processor.prepareToPlay (2.0 * rate, 512);
    }
    EXPECT_EQ (largestAllocation.load(), 2 * captureBytes);
}

TEST (RealtimeAllocation, TheAudioThreadAllocatesNothingWhileListenStartsCapturesAndSolves)
{
    for (const double rate : { 48000.0, 192000.0 })
    {
        KlamProcessor processor;
        processor.prepareToPlay (rate, 512);
        const float before = processor.getSettings().thresholdDb;

        std::atomic<bool> stop{ false };
        std::thread audio (
            [&]
            {
                juce::AudioBuffer<float> block (2, 512);
                juce::MidiBuffer midi;
                unsigned seed = 0;
                // Declared last, so it is destroyed first and the release of the block's memory is
                // not counted. Filling the noise is measured along with processBlock, but the
                // generator lives on the stack.
                const ArmedScope scope;

                while (!stop.load())
                {
                    ProcessorHarness::fillNoise (block, 0.9f, ++seed);
                    processor.processBlock (block, midi);
                }
            });

        // The audio thread may already be running, so the count covers what it does from here on;
        // startListen runs on this unarmed thread and adds nothing.
        allocations = 0;
        processor.startListen();

        // The message thread: the processor's timer sees the capture through, hands it to the solve
        // and sets the threshold, while the audio thread goes on processing.
        const auto deadline = juce::Time::getMillisecondCounter() + 60000;
        // Without this, a poll that found all three flags clear before capturing had shown up
        // would be taken for the end of the listen.
        bool started = false;

        // If the minute runs out the loop simply ends, and the expectations below decide the
        // result.
        while (juce::Time::getMillisecondCounter() < deadline)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
            started = started || processor.listenCapturing.load() || processor.listenDone.load();

            if (started && !processor.listenRequested.load() && !processor.listenCapturing.load()
                && !processor.listenDone.load())
                break;
        }

        // The thread is joined before the results are read and before the processor it uses is
        // destroyed.
        stop = true;
        audio.join();

        EXPECT_EQ (allocations.load(), 0) << rate;
        EXPECT_EQ (processor.getListenMessage(), "") << rate;
        EXPECT_NE (processor.getSettings().thresholdDb, before) << rate;
    }
}

# Faults of Debian's JUCE 7.0.5 that real hosts hit, mended from our side: the framework files concerned are
# compiled from checked copies in ${CMAKE_BINARY_DIR}/framework-fixes, each with small named changes (old text ->
# new text). Configuring warns when a framework file is not the one the mends were made for, and a mend whose old
# text the file does not hold exactly once is left out, with a warning of its own; the other mends still apply.
#
#   wrapper    juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp
#   common     juce_audio_processors/format_types/juce_VST3Common.h (included by the wrapper)
#   messaging  juce_events/native/juce_linux_Messaging.cpp (included by juce_events.cpp)

set(_klam_fixes_dir "${CMAKE_BINARY_DIR}/framework-fixes")

include(${CMAKE_CURRENT_LIST_DIR}/KlamFrameworkMend.cmake)

get_target_property(_klam_vst3_sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
list(FILTER _klam_vst3_sources INCLUDE REGEX "/juce_audio_plugin_client_VST3\\.cpp$")
list(GET _klam_vst3_sources 0 _klam_vst3_original)
get_filename_component(_klam_client_dir "${_klam_vst3_original}" DIRECTORY)
get_filename_component(_klam_modules_dir "${_klam_client_dir}" DIRECTORY)
set(_klam_wrapper "${_klam_client_dir}/VST3/juce_VST3_Wrapper.cpp")
set(_klam_common "${_klam_modules_dir}/juce_audio_processors/format_types/juce_VST3Common.h")
klam_read_framework_file("${_klam_wrapper}" 68ba5f348a5eac707d94747a710e8493748615d2feccf958b3a454e09624664a
                         _klam_text)
klam_read_framework_file("${_klam_common}" de92bccd63a73c48bf85781814c190661b2f784fc725f8f4656db29f1bdf704b
                         _klam_common_text)

#=======================================================================================================================
# common: a heap allocation on the audio thread in every block. setUpInputChannels copies each bus's channel
# mapping, which holds a std::vector, once per enabled bus per process() call; later framework releases take a
# reference.
klam_mend(_klam_common_text juce_VST3Common.h "input channel mapping by reference"
    [=[
            const auto mapping = map[busIndex];
]=] [=[
            const auto& mapping = map[busIndex];
]=])

set(_klam_common_fixed "${_klam_fixes_dir}/juce_VST3Common.h")
klam_write_fixed_file("${_klam_common_fixed}" "${_klam_common}" "${_klam_common_text}")
klam_mend(_klam_text juce_VST3_Wrapper.cpp "the checked copy of juce_VST3Common.h"
    [=[
#include <juce_audio_processors/format_types/juce_VST3Common.h>
]=] "#include \"${_klam_common_fixed}\"\n")

#=======================================================================================================================
# wrapper: the trailer of its own that the wrapper reads at the end of every state a host restores (a tree holding
# the host's bypass switch, its size and a marker). 7.0.5 trusts the size and the tree and reads the marker as text
# that may run past the end, so a damaged project file could make setState read outside the state or hang. The
# marker is compared byte for byte, a size that does not fit leaves the whole state to the processor (which reads
# only its own part), and a tree that fails isReadableValueTree is ignored (the bypass stays as it was).
klam_mend(_klam_text juce_VST3_Wrapper.cpp "state trailer marker compared byte for byte"
    [=[
            String magic (CharPointer_UTF8 (buffer + size - jucePrivDataIdentifierSize),
                          CharPointer_UTF8 (buffer + size));

            if (magic == kJucePrivateDataIdentifier)
]=] [=[
            if (std::memcmp (buffer + size - jucePrivDataIdentifierSize, kJucePrivateDataIdentifier,
                             jucePrivDataIdentifierSize) == 0)
]=])

klam_mend(_klam_text juce_VST3_Wrapper.cpp "state trailer size checked"
    [=[
                privateDataSize = ByteOrder::swapIfBigEndian (privateDataSize);
                size -= privateDataSize + jucePrivDataIdentifierSize + sizeof (uint64);

                if (privateDataSize > 0)
                    setJucePrivateStateInformation (buffer + size, static_cast<int> (privateDataSize));

                size -= sizeof (uint64);
]=] [=[
                privateDataSize = ByteOrder::swapIfBigEndian (privateDataSize);
                const auto trailerOverhead = (uint64) jucePrivDataIdentifierSize + 2 * sizeof (uint64);

                if (size >= trailerOverhead && privateDataSize <= size - trailerOverhead)
                {
                    size -= privateDataSize + jucePrivDataIdentifierSize + sizeof (uint64);

                    if (privateDataSize > 0)
                        setJucePrivateStateInformation (buffer + size, static_cast<int> (privateDataSize));

                    size -= sizeof (uint64);
                }
]=])

klam_mend(_klam_text juce_VST3_Wrapper.cpp "state trailer tree checked"
    [=[
                auto privateData = ValueTree::readFromData (data, static_cast<size_t> (sizeInBytes));
]=] [=[
                if (! ::isReadableValueTree (data, static_cast<size_t> (sizeInBytes)))
                    return;

                auto privateData = ValueTree::readFromData (data, static_cast<size_t> (sizeInBytes));
]=])

#=======================================================================================================================
# wrapper: the first process() call on every new audio thread allocates. The flag that keeps a parameter change
# from echoing back is a thread_local of a library the host loads at run time, so the C library allocates its
# storage for each thread on first use; in the initial-exec model it lives in the space reserved at load time.
klam_mend(_klam_text juce_VST3_Wrapper.cpp "parameter echo flag in static thread storage"
    [=[
static thread_local bool inParameterChangedCallback = false;
]=] [=[
#if JUCE_LINUX || JUCE_BSD
static thread_local bool inParameterChangedCallback __attribute__ ((tls_model ("initial-exec"))) = false;
#else
static thread_local bool inParameterChangedCallback = false;
#endif
]=])

#=======================================================================================================================
# wrapper: a host that calls process() on one thread while another calls setActive() crashes the wrapper (seen in a
# modular host's patcher): setActive reallocates what process() reads. Later framework releases hold a lock around
# setActive, activateBus, setBusArrangements and process for that host. Here the reconfiguring calls (and
# setupProcessing and setProcessing, which that host may call as freely) hold one lock for every host; process()
# only tries it and never waits: a block that arrives during a reconfiguration, or while the plug-in is not active
# (its buffers then belong to the old bus layout), comes out silent. The lock is recursive, as a host may call
# setBusArrangements from inside setActive.
klam_mend(_klam_text juce_VST3_Wrapper.cpp "process() kept apart from reconfiguration"
    [=[
    MidiBuffer midiBuffer;
    ClientBufferMapper bufferMapper;

    bool active = false;
]=] [=[
    MidiBuffer midiBuffer;
    ClientBufferMapper bufferMapper;

    bool active = false;
    CriticalSection klamReconfigurationLock;

    static void klamClearOutputs (Vst::ProcessData& data)
    {
        for (Steinberg::int32 bus = 0; data.outputs != nullptr && bus < data.numOutputs; ++bus)
        {
            auto& buffers = data.outputs[bus];

            for (Steinberg::int32 channel = 0; channel < buffers.numChannels; ++channel)
            {
                if (data.symbolicSampleSize == Vst::kSample64 && buffers.channelBuffers64 != nullptr
                    && buffers.channelBuffers64[channel] != nullptr)
                    FloatVectorOperations::clear (buffers.channelBuffers64[channel], (size_t) jmax (0, data.numSamples));
                else if (data.symbolicSampleSize == Vst::kSample32 && buffers.channelBuffers32 != nullptr
                         && buffers.channelBuffers32[channel] != nullptr)
                    FloatVectorOperations::clear (buffers.channelBuffers32[channel], (size_t) jmax (0, data.numSamples));
            }
        }
    }
]=]
    [=[
    tresult PLUGIN_API setActive (TBool state) override
    {
]=] [=[
    tresult PLUGIN_API setActive (TBool state) override
    {
        const ScopedLock klamReconfiguration (klamReconfigurationLock);
]=]
    [=[
                                    TBool state) override
    {
        // The host is misbehaving! The plugin must be deactivated before setting new arrangements.
        jassert (! active);
]=] [=[
                                    TBool state) override
    {
        const ScopedLock klamReconfiguration (klamReconfigurationLock);

        // The host is misbehaving! The plugin must be deactivated before setting new arrangements.
        jassert (! active);
]=]
    [=[
                                           Vst::SpeakerArrangement* outputs, Steinberg::int32 numOuts) override
    {
        if (active)
]=] [=[
                                           Vst::SpeakerArrangement* outputs, Steinberg::int32 numOuts) override
    {
        const ScopedLock klamReconfiguration (klamReconfigurationLock);

        if (active)
]=]
    [=[
    tresult PLUGIN_API setupProcessing (Vst::ProcessSetup& newSetup) override
    {
]=] [=[
    tresult PLUGIN_API setupProcessing (Vst::ProcessSetup& newSetup) override
    {
        const ScopedLock klamReconfiguration (klamReconfigurationLock);
]=]
    [=[
    tresult PLUGIN_API setProcessing (TBool state) override
    {
]=] [=[
    tresult PLUGIN_API setProcessing (TBool state) override
    {
        const ScopedLock klamReconfiguration (klamReconfigurationLock);
]=]
    [=[
    tresult PLUGIN_API process (Vst::ProcessData& data) override
    {
]=] [=[
    tresult PLUGIN_API process (Vst::ProcessData& data) override
    {
        const ScopedTryLock klamReconfiguration (klamReconfigurationLock);

        if (! klamReconfiguration.isLocked() || ! active)
        {
            klamClearOutputs (data);
            return kResultOk;
        }
]=])

#=======================================================================================================================
# wrapper: a program change that a host sends through process(), as automation of the program-change parameter,
# never reaches the processor: the wrapper only stores it in a parameter of its own. Now, when that parameter moves,
# the program reaches the processor as one through the controller does (setCurrentProgram, when it differs from the
# current one). This runs on the audio thread: Klam's setCurrentProgram takes no lock there, parks the change in an
# atomic and plays it from the next block, so an offline host hears the program at once.
klam_mend(_klam_text juce_VST3_Wrapper.cpp "program changes through process() reach the processor"
    [=[
                    if (auto* param = comPluginInstance->getParamForVSTParamID (vstParamID))
                        setValueAndNotifyIfChanged (*param, (float) change->value);
]=] [=[
                    if (auto* param = comPluginInstance->getParamForVSTParamID (vstParamID))
                    {
                        const auto valueBefore = param->getValue();
                        setValueAndNotifyIfChanged (*param, (float) change->value);

                        if (vstParamID == comPluginInstance->getProgramParamID() && param->getValue() != valueBefore)
                        {
                            const auto program = roundToInt (param->getValue()
                                                             * (float) (pluginInstance->getNumPrograms() - 1));

                            if (program != pluginInstance->getCurrentProgram())
                                pluginInstance->setCurrentProgram (program);
                        }
                    }
]=])

#=======================================================================================================================
# wrapper: on Linux, closing one editor can stop every other. The wrapper counts the host run loops its editors
# were given in a multiset, and removing one editor's erased every entry for that run loop, so when a host gives
# several instances the same run loop, the others lost their event handling and stopped repainting. Fixed upstream
# by erasing one entry.
klam_mend(_klam_text juce_VST3_Wrapper.cpp "one run loop entry per closed editor"
    [=[
            refreshAttachedEventLoop ([this, runLoop] { hostRunLoops.erase (runLoop); });
]=] [=[
            refreshAttachedEventLoop ([this, runLoop]
                                      {
                                          const auto entry = hostRunLoops.find (runLoop);

                                          if (entry != hostRunLoops.end())
                                              hostRunLoops.erase (entry);
                                      });
]=])

#=======================================================================================================================
# wrapper: setComponentState answers "not implemented" (the SDK's base class) although the controller has just
# taken the restored values, and some hosts log an error for every restore. Fixed upstream by answering kResultOk.
klam_mend(_klam_text juce_VST3_Wrapper.cpp "setComponentState answers kResultOk"
    [=[
        if (auto* handler = getComponentHandler())
            handler->restartComponent (Vst::kParamValuesChanged);

        return Vst::EditController::setComponentState (stream);
]=] [=[
        if (auto* handler = getComponentHandler())
            handler->restartComponent (Vst::kParamValuesChanged);

        ignoreUnused (stream);
        return kResultOk;
]=])

#=======================================================================================================================
# wrapper: with a fractional content scale (display scaling of 125 % or more, or the editor's own scale), a fixed
# aspect editor drifts and grows as a host resizes it: checkSizeConstraint rounded to whole pixels on the way in,
# then rounded up on the way out, and getSize reported the editor's bounds rounded up again, so each
# checkSizeConstraint / onSize / getSize round trip could add a pixel. Later framework releases do the
# constrainer's sums in floats with one rounding, and report the host's last size from getSize until the next
# onSize; here getSize does so for as long as the editor keeps the bounds that size gave it, and a size that an
# earlier check gave is given back unchanged.
klam_mend(_klam_text juce_VST3_Wrapper.cpp "fixed aspect resizing without drift"
    [=[
                        *rectToCheck = convertFromHostBounds (*rectToCheck);

                        auto editorBounds = editor->getLocalArea (component.get(),
                                                                  Rectangle<int>::leftTopRightBottom (rectToCheck->left, rectToCheck->top,
                                                                                                      rectToCheck->right, rectToCheck->bottom).toFloat());
]=] [=[
                        const auto desktopScale = Desktop::getInstance().getGlobalScaleFactor();
                        auto editorBounds = editor->getLocalArea (component.get(),
                                                                  Rectangle<float> ((float) rectToCheck->getWidth() / desktopScale,
                                                                                    (float) rectToCheck->getHeight() / desktopScale));
]=]
    [=[
                        auto constrainedRect = component->getLocalArea (editor, Rectangle<float> (width, height))
                                                  .getSmallestIntegerContainer();

                        rectToCheck->right  = rectToCheck->left + roundToInt (constrainedRect.getWidth());
                        rectToCheck->bottom = rectToCheck->top  + roundToInt (constrainedRect.getHeight());

                        *rectToCheck = convertToHostBounds (*rectToCheck);
]=] [=[
                        const auto constrainedRect = component->getLocalArea (editor, Rectangle<float> (width, height));
                        const auto constrainedWidth  = roundToInt (constrainedRect.getWidth()  * desktopScale);
                        const auto constrainedHeight = roundToInt (constrainedRect.getHeight() * desktopScale);

                        // A size within a pixel of that and of the aspect is the answer to an earlier check (the
                        // rounding can fall either way): it is given back unchanged, or every check would move it.
                        const auto hostWidth = (float) rectToCheck->getWidth(), hostHeight = (float) rectToCheck->getHeight();
                        const auto keepsAspect = aspectRatio == 0.0
                                              || std::abs (hostHeight - hostWidth / (float) aspectRatio) <= 1.0f
                                              || std::abs (hostWidth - hostHeight * (float) aspectRatio) <= 1.0f;

                        if (! keepsAspect || std::abs (constrainedWidth - rectToCheck->getWidth()) > 1
                            || std::abs (constrainedHeight - rectToCheck->getHeight()) > 1)
                        {
                            rectToCheck->right  = rectToCheck->left + constrainedWidth;
                            rectToCheck->bottom = rectToCheck->top  + constrainedHeight;
                        }
]=]
    [=[
                    component->setSize (rect.getWidth(), rect.getHeight());
]=] [=[
                    component->setSize (rect.getWidth(), rect.getHeight());
                    klamHostSize = ViewRect { 0, 0, newSize->getWidth(), newSize->getHeight() };
                    klamEditorBoundsAtHostSize = component->getSizeToContainChild();
]=]
    [=[
                auto editorBounds = component->getSizeToContainChild();

                *size = convertToHostBounds ({ 0, 0, editorBounds.getWidth(), editorBounds.getHeight() });
                return kResultTrue;
]=] [=[
                auto editorBounds = component->getSizeToContainChild();

                if (klamHostSize.has_value() && editorBounds == klamEditorBoundsAtHostSize)
                    *size = *klamHostSize;
                else
                    *size = convertToHostBounds ({ 0, 0, editorBounds.getWidth(), editorBounds.getHeight() });

                return kResultTrue;
]=]
    [=[
        VSTComSmartPtr<JuceVST3EditController> owner;
        AudioProcessor& pluginInstance;
]=] [=[
        VSTComSmartPtr<JuceVST3EditController> owner;
        AudioProcessor& pluginInstance;

        // The size the host last gave onSize, and the editor's bounds that it made.
        std::optional<ViewRect> klamHostSize;
        Rectangle<int> klamEditorBoundsAtHostSize;
]=])

set(_klam_wrapper_fixed "${_klam_fixes_dir}/juce_audio_plugin_client_VST3.cpp")
klam_write_fixed_file("${_klam_wrapper_fixed}" "${_klam_wrapper}"
                      "#include \"readers/StoredValueTree.h\"\n${_klam_text}")
klam_use_fixed_source(juce_audio_plugin_client_VST3 "^.*/juce_audio_plugin_client_VST3\\.cpp$"
                      "${_klam_wrapper_fixed}" "${_klam_client_dir}/VST3")

#=======================================================================================================================
# messaging: on Linux, posting a message from an audio thread allocates. The message queue gives its storage back
# whenever it drains, so the next post (a parameter attachment's update when a host automates a parameter while
# the editor is open) allocates again. The queue keeps its storage instead, with room for the messages that can
# be waiting at once in normal running reserved up front; it only grows when more are.
set(_klam_events "${_klam_modules_dir}/juce_events/juce_events.cpp")
set(_klam_messaging "${_klam_modules_dir}/juce_events/native/juce_linux_Messaging.cpp")
klam_read_framework_file("${_klam_events}" daa90cafbd500e861549aab7862ea9746476aed10b0b8f36ffb4497ebbea1239
                         _klam_events_text)
klam_read_framework_file("${_klam_messaging}" c19fb103831927c3d2e8e1db58cb758e9151a80833a9aa1f7308e47afdb09d6e
                         _klam_messaging_text)

klam_mend(_klam_messaging_text juce_linux_Messaging.cpp "message queue keeps its storage"
    [=[
        auto err = ::socketpair (AF_LOCAL, SOCK_STREAM, 0, msgpipe);
]=] [=[
        queue.reserve (klamReservedMessages);
        auto err = ::socketpair (AF_LOCAL, SOCK_STREAM, 0, msgpipe);
]=]
    [=[
    ReferenceCountedArray <MessageManager::MessageBase> queue;
]=] [=[
    static constexpr size_t klamReservedMessages = 1024;
    std::vector<MessageManager::MessageBase::Ptr> queue;
    size_t klamQueueStart = 0;
]=]
    [=[
        queue.add (msg);
]=] [=[
        // Only a queue fuller than ever before allocates.
        if (klamQueueStart > 0 && queue.size() == queue.capacity())
        {
            queue.erase (queue.begin(), queue.begin() + (std::ptrdiff_t) klamQueueStart);
            klamQueueStart = 0;
        }

        queue.emplace_back (msg);
]=]
    [=[
        return queue.removeAndReturn (0);
]=] [=[
        if (klamQueueStart == queue.size())
            return nullptr;

        auto next = std::move (queue[klamQueueStart++]);

        if (klamQueueStart == queue.size())
        {
            queue.clear();
            klamQueueStart = 0;
        }

        return next;
]=])

set(_klam_messaging_fixed "${_klam_fixes_dir}/juce_linux_Messaging.cpp")
klam_write_fixed_file("${_klam_messaging_fixed}" "${_klam_messaging}" "${_klam_messaging_text}")
klam_mend(_klam_events_text juce_events.cpp "the checked copy of juce_linux_Messaging.cpp"
    [=[
 #include "native/juce_linux_Messaging.cpp"
]=] " #include \"${_klam_messaging_fixed}\"\n")

set(_klam_events_fixed "${_klam_fixes_dir}/juce_events.cpp")
klam_write_fixed_file("${_klam_events_fixed}" "${_klam_events}" "${_klam_events_text}")
klam_use_fixed_source(juce_events "^.*/juce_events/juce_events\\.cpp$" "${_klam_events_fixed}"
                      "${_klam_modules_dir}/juce_events")

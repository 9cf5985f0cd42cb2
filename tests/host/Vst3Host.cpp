// The interface IDs of the SDK headers are defined in this file only.
#define INIT_CLASS_IID

#include "Vst3Host.h"

#include "pluginterfaces/base/funknown.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"
#include "pluginterfaces/vst/ivstunits.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace klamhost
{
// An environment variable that is set but empty counts as unset, so the compiled-in path applies
// then too. A path that is not a directory is returned unchanged, whether or not it exists; a
// wrong one shows up later as a load error from openLibrary.
std::string pluginLibraryPath()
{
    const char* chosen = std::getenv ("KLAM_VST3_LIBRARY");
    const std::filesystem::path path = chosen != nullptr && *chosen != 0 ? chosen : KLAM_VST3_LIBRARY;

    if (!std::filesystem::is_directory (path))
        return path.string();

        // A bundle: NAME.vst3/Contents/<architecture folder>/NAME.vst3 (or NAME.so on Linux).
#if defined(_WIN32)
    return (path / "Contents" / "x86_64-win" / path.filename()).string();
#else
    // The stem drops the bundle's extension before .so is added: a folder Name.vst3 gives
    // Name.vst3/Contents/x86_64-linux/Name.so.
    return (path / "Contents" / "x86_64-linux" / path.stem()).string() + ".so";
#endif
}

#if defined(_WIN32)
const char* const moduleEntryName = "InitDll";
const char* const moduleExitName = "ExitDll";

void* openLibrary (const std::string& path, std::string& error)
{
    auto* library = LoadLibraryA (path.c_str());

    if (library == nullptr)
        error = "LoadLibrary failed with error " + std::to_string (GetLastError()) + " for " + path;

    return reinterpret_cast<void*> (library);
}

void* findExport (void* library, const char* name)
{
    return reinterpret_cast<void*> (GetProcAddress (static_cast<HMODULE> (library), name));
}

void closeLibrary (void* library)
{
    FreeLibrary (static_cast<HMODULE> (library));
}

// The Windows entry takes no argument; the unnamed parameter keeps the signature the same on both
// platforms, so PluginModule can call it without a platform switch.
bool callModuleEntry (void* entry, void*)
{
    return reinterpret_cast<bool (*)()> (entry)();
}

void runHostMessages (int milliseconds)
{
    const auto end = GetTickCount64() + (ULONGLONG) milliseconds;

    // The clock is read again after every round, so now is below end inside the loop and the
    // unsigned difference passed to the wait cannot wrap.
    for (auto now = GetTickCount64(); now < end; now = GetTickCount64())
    {
        // Sleeps until a message arrives or the remaining time is up, whichever is first, so
        // timers are served at once without spinning.
        MsgWaitForMultipleObjects (0, nullptr, FALSE, (DWORD) (end - now), QS_ALLINPUT);
        MSG message;

        // The queue is drained completely, because the wait above wakes for new input only and
        // would sleep on messages that an earlier peek had left behind. The time limit is not
        // checked in here, so a slow message handler can carry the call past its end.
        while (PeekMessageW (&message, nullptr, 0, 0, PM_REMOVE))
        {
            TranslateMessage (&message);
            DispatchMessageW (&message);
        }
    }
}
#else
const char* const moduleEntryName = "ModuleEntry";
const char* const moduleExitName = "ModuleExit";

void* openLibrary (const std::string& path, std::string& error)
{
    // RTLD_NOW resolves every symbol during the load, so an unresolved one fails here with a
    // message instead of in the middle of a test. RTLD_LOCAL keeps the library's symbols from
    // serving libraries loaded later.
    auto* library = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);

    if (library == nullptr)
        error = dlerror();

    return library;
}

void* findExport (void* library, const char* name)
{
    return dlsym (library, name);
}

void closeLibrary (void* library)
{
    dlclose (library);
}

bool callModuleEntry (void* entry, void* library)
{
    return reinterpret_cast<bool (*) (void*)> (entry) (library);
}

void runHostMessages (int milliseconds)
{
    std::this_thread::sleep_for (std::chrono::milliseconds (milliseconds));
}
#endif

std::string toAscii (const sb::char16* text)
{
    std::string result;

    // Works per UTF-16 unit: anything from 128 up becomes one question mark, so a character stored
    // as a surrogate pair gives two. The text must end with a zero unit.
    for (; *text != 0; ++text)
        result.push_back (*text < 128 ? (char) *text : '?');

    return result;
}

std::array<uint32_t, 4> uidWords (const sb::TUID uid)
{
    sb::uint32 words[4];
    sb::FUID::fromTUID (uid).to4Int (words[0], words[1], words[2], words[3]);
    return { words[0], words[1], words[2], words[3] };
}

// Shared queryInterface of the host objects: each answers to its one SDK interface and to
// FUnknown, both with the same pointer. A successful answer takes a reference that the caller has
// to release; any other ID gives null and kNoInterface.
template <typename Interface, typename Self>
static sb::tresult answerQuery (Self* self, const sb::TUID iid, void** obj)
{
    if (sb::FUnknownPrivate::iidEqual (iid, Interface::iid) || sb::FUnknownPrivate::iidEqual (iid, sb::FUnknown::iid))
    {
        self->addRef();
        *obj = static_cast<Interface*> (self);
        return sb::kResultOk;
    }

    *obj = nullptr;
    return sb::kNoInterface;
}

//==============================================================================
sb::tresult MemoryStream::read (void* buffer, sb::int32 numBytes, sb::int32* numBytesRead)
{
    // The inner minimum covers a position that seek has put beyond the end: available becomes 0
    // instead of wrapping around. With 10 bytes, position 8 and a request for 5, count is 2.
    const auto available = bytes.size() - std::min (position, bytes.size());
    const auto count = std::min (available, (size_t) std::max (0, numBytes));

    if (count > 0) // an empty stream has no data pointer to copy from
        std::memcpy (buffer, bytes.data() + position, count);

    position += count;

    if (numBytesRead != nullptr)
        *numBytesRead = (sb::int32) count;

    // A short or empty read still succeeds, so a reader learns of the end of the stream from
    // numBytesRead alone.
    return sb::kResultOk;
}

sb::tresult MemoryStream::write (void* buffer, sb::int32 numBytes, sb::int32* numBytesWritten)
{
    if (numBytes < 0)
        return sb::kInvalidArgument;

    // The stream grows when needed and never shrinks here; bytes already stored are overwritten in
    // place. After a seek beyond the end, resize fills the gap with zeros: 4 bytes, position 10
    // and a write of 2 give 12 bytes, with 4 to 9 zero.
    if (bytes.size() < position + (size_t) numBytes)
        bytes.resize (position + (size_t) numBytes);

    if (numBytes > 0)
        std::memcpy (bytes.data() + position, buffer, (size_t) numBytes);

    position += (size_t) numBytes;

    if (numBytesWritten != nullptr)
        *numBytesWritten = numBytes;

    return sb::kResultOk;
}

sb::tresult MemoryStream::seek (sb::int64 pos, sb::int32 mode, sb::int64* result)
{
    // Any mode other than the two tested below counts from the start. With 10 bytes, an offset of
    // -4 from the end gives position 6.
    sb::int64 target = pos;

    if (mode == kIBSeekCur)
        target += (sb::int64) position;
    else if (mode == kIBSeekEnd)
        target += (sb::int64) bytes.size();

    // A target before the start is refused and leaves the position as it was. There is no upper
    // limit, since read and write both cope with a position past the end.
    if (target < 0)
        return sb::kInvalidArgument;

    position = (size_t) target;

    if (result != nullptr)
        *result = target;

    return sb::kResultOk;
}

sb::tresult MemoryStream::tell (sb::int64* pos)
{
    if (pos == nullptr)
        return sb::kInvalidArgument;

    *pos = (sb::int64) position;
    return sb::kResultOk;
}

sb::tresult MemoryStream::queryInterface (const sb::TUID iid, void** obj)
{
    return answerQuery<sb::IBStream> (this, iid, obj);
}

//==============================================================================
sb::tresult ParamQueue::getPoint (sb::int32 index, sb::int32& sampleOffset, vst::ParamValue& value)
{
    if (index < 0 || index >= numPoints)
        return sb::kResultFalse;

    sampleOffset = offsets[(size_t) index];
    value = values[(size_t) index];
    return sb::kResultTrue;
}

// Points are kept in the order of the calls and are not sorted, so the caller adds them by rising
// sample offset. Once 16 are stored, further ones are refused and index is left untouched.
sb::tresult ParamQueue::addPoint (sb::int32 sampleOffset, vst::ParamValue value, sb::int32& index)
{
    if (numPoints >= maxPoints)
        return sb::kResultFalse;

    index = numPoints++;
    offsets[(size_t) index] = sampleOffset;
    values[(size_t) index] = value;
    return sb::kResultTrue;
}

sb::tresult ParamQueue::queryInterface (const sb::TUID iid, void** obj)
{
    return answerQuery<vst::IParamValueQueue> (this, iid, obj);
}

vst::IParamValueQueue* ParamChanges::getParameterData (sb::int32 index)
{
    return index >= 0 && index < numQueues ? &queues[(size_t) index] : nullptr;
}

// A parameter that already has a queue in this block gets the same one back, so no ID occurs
// twice. Null means that all 16 queues belong to other parameters.
vst::IParamValueQueue* ParamChanges::addParameterData (const vst::ParamID& id, sb::int32& index)
{
    for (int i = 0; i < numQueues; ++i)
    {
        if (queues[(size_t) i].id == id)
        {
            index = i;
            return &queues[(size_t) i];
        }
    }

    if (numQueues >= maxQueues)
        return nullptr;

    index = numQueues++;
    auto& queue = queues[(size_t) index];
    queue.id = id;
    // clear() resets only the number of queues, so a reused slot still holds the points of an
    // earlier block until its count is set to zero here.
    queue.numPoints = 0;
    return &queue;
}

void ParamChanges::add (vst::ParamID id, sb::int32 sampleOffset, double value)
{
    sb::int32 index = 0;

    // The variable first receives the queue's index and then the point's; neither is needed
    // afterwards. When the queues or the points are used up, the value is left out without a
    // report.
    if (auto* queue = addParameterData (id, index))
        queue->addPoint (sampleOffset, value, index);
}

sb::tresult ParamChanges::queryInterface (const sb::TUID iid, void** obj)
{
    return answerQuery<vst::IParameterChanges> (this, iid, obj);
}

//==============================================================================
sb::tresult ComponentHandler::beginEdit (vst::ParamID id)
{
    record ("begin", id);
    return sb::kResultOk;
}

sb::tresult ComponentHandler::performEdit (vst::ParamID id, vst::ParamValue)
{
    // Counted whether or not recording is on, and atomically, as the controller may report from a
    // different thread than the one that reads the count.
    ++edits;
    record ("perform", id);
    return sb::kResultOk;
}

sb::tresult ComponentHandler::endEdit (vst::ParamID id)
{
    record ("end", id);
    return sb::kResultOk;
}

void ComponentHandler::record (const char* what, vst::ParamID id)
{
    // Tested before the lock and the string, so that with recording off this path neither blocks
    // nor allocates.
    if (!recordingEdits.load())
        return;
    const std::lock_guard<std::mutex> hold (logLock);
    log.push_back (std::string (what) + " " + std::to_string (id));
}

std::vector<std::string> ComponentHandler::takeEdits()
{
    const std::lock_guard<std::mutex> hold (logLock);
    // Moves the log out and leaves an empty one under the same lock, so an entry recorded
    // meanwhile lands in either this result or the next, never in both.
    return std::exchange (log, {});
}

sb::tresult ComponentHandler::restartComponent (sb::int32)
{
    ++restarts;
    return sb::kResultOk;
}

sb::tresult ComponentHandler::queryInterface (const sb::TUID iid, void** obj)
{
    return answerQuery<vst::IComponentHandler> (this, iid, obj);
}

//==============================================================================
PluginModule::PluginModule (const std::string& path)
{
    handle = openLibrary (path, error);

    if (handle == nullptr)
        return;

    moduleEntry = findExport (handle, moduleEntryName);
    moduleExit = reinterpret_cast<bool (*)()> (findExport (handle, moduleExitName));
    auto getFactory = reinterpret_cast<sb::IPluginFactory* (*) ()> (findExport (handle, "GetPluginFactory"));

    if (moduleEntry == nullptr || moduleExit == nullptr || getFactory == nullptr)
    {
        error = "missing export";
        return;
    }

    if (!callModuleEntry (moduleEntry, handle))
    {
        error = std::string (moduleEntryName) + " failed";
        return;
    }

    factory = getFactory();

    if (factory == nullptr)
        error = "GetPluginFactory returned null";
}

// The factory's code and the exit function live inside the library, so the release and the exit
// call come before the unload. Every PluginInstance made from this module has to be gone by then.
PluginModule::~PluginModule()
{
    if (factory != nullptr)
        factory->release();

    if (moduleExit != nullptr && moduleEntry != nullptr)
        moduleExit();

    if (handle != nullptr)
        closeLibrary (handle);
}

PluginModule& sharedModule()
{
    // Built on the first call and kept until the program exits. A failed load is not tried again:
    // later calls return the same object with its error.
    static PluginModule module (pluginLibraryPath());
    return module;
}

//==============================================================================
template <typename Interface>
static sb::IPtr<Interface> queryFrom (sb::FUnknown* object)
{
    Interface* result = nullptr;

    if (object != nullptr
        && object->queryInterface (Interface::iid, reinterpret_cast<void**> (&result)) == sb::kResultOk)
        return sb::owned (result);

    return {};
}

// Can stop early at several points, leaving the remaining pointers null; callers check isValid
// before using the instance.
PluginInstance::PluginInstance (PluginModule& module)
{
    if (!module.isLoaded())
        return;

    sb::PClassInfo info;
    vst::IComponent* rawComponent = nullptr;

    for (sb::int32 i = 0; i < module.factory->countClasses(); ++i)
    {
        if (module.factory->getClassInfo (i, &info) == sb::kResultOk
            && std::strcmp (info.category, kVstAudioEffectClass) == 0)
        {
            module.factory->createInstance (info.cid, vst::IComponent::iid, reinterpret_cast<void**> (&rawComponent));
            // Only the first audio effect class is tried, even if creating it fails.
            break;
        }
    }

    if (rawComponent == nullptr)
        return;

    component = sb::owned (rawComponent);

    if (component->initialize (nullptr) != sb::kResultOk)
    {
        // Dropped at once, so that the destructor does not call terminate on a component that
        // never initialised.
        component = nullptr;
        return;
    }

    processor = queryFrom<vst::IAudioProcessor> (component);

    sb::TUID controllerId;
    vst::IEditController* rawController = nullptr;

    if (component->getControllerClassId (controllerId) == sb::kResultOk)
        module.factory->createInstance (controllerId, vst::IEditController::iid,
                                        reinterpret_cast<void**> (&rawController));

    if (rawController == nullptr)
        return;

    controller = sb::owned (rawController);
    controller->initialize (nullptr);
    controller->setComponentHandler (&handler);

    componentPoint = queryFrom<vst::IConnectionPoint> (component);
    controllerPoint = queryFrom<vst::IConnectionPoint> (controller);

    if (componentPoint != nullptr && controllerPoint != nullptr)
    {
        // Messages go both ways, so each side is told about the other.
        componentPoint->connect (controllerPoint);
        controllerPoint->connect (componentPoint);
    }

    // A host hands the component's initial state to the controller before showing it.
    MemoryStream state;

    if (component->getState (&state) == sb::kResultOk)
    {
        // Writing has left the position at the end, where the controller would read nothing, so
        // the stream is rewound first.
        state.position = 0;
        controller->setComponentState (&state);
    }
}

// Takes down in reverse what the constructor and start set up: processing stops, the two halves
// are disconnected, and both are terminated before their last references here go.
PluginInstance::~PluginInstance()
{
    if (active)
        stop();

    if (componentPoint != nullptr && controllerPoint != nullptr)
    {
        componentPoint->disconnect (controllerPoint);
        controllerPoint->disconnect (componentPoint);
    }

    componentPoint = nullptr;
    controllerPoint = nullptr;

    if (controller != nullptr)
    {
        // The handler is a member of this object, so the controller must let go of it before it is
        // destroyed.
        controller->setComponentHandler (nullptr);
        controller->terminate();
    }

    if (component != nullptr)
        component->terminate();

    // Released by hand because handler is declared after these pointers and would otherwise be
    // destroyed before them.
    processor = nullptr;
    controller = nullptr;
    component = nullptr;
}

// Call it before start, with 1 or 2: anything but 1 asks for stereo, while channels keeps the
// number as given and process passes it on. A refusal leaves channels unchanged.
bool PluginInstance::setChannels (int numChannels)
{
    auto arrangement = numChannels == 1 ? vst::SpeakerArr::kMono : vst::SpeakerArr::kStereo;

    if (processor->setBusArrangements (&arrangement, 1, &arrangement, 1) != sb::kResultTrue)
        return false;

    channels = numChannels;
    return true;
}

// The order is the one VST3 prescribes: setup and buses while inactive, then activation, then
// processing. The active flag is set last, so after a failed start the destructor does not call
// stop.
bool PluginInstance::start (double sampleRate, int maxBlockSize)
{
    vst::ProcessSetup setup{ vst::kRealtime, vst::kSample32, maxBlockSize, sampleRate };

    if (processor->setupProcessing (setup) != sb::kResultOk)
        return false;

    component->activateBus (vst::kAudio, vst::kInput, 0, true);
    component->activateBus (vst::kAudio, vst::kOutput, 0, true);

    if (component->setActive (true) != sb::kResultOk)
        return false;

    processor->setProcessing (true);
    active = true;
    return true;
}

void PluginInstance::stop()
{
    processor->setProcessing (false);
    component->setActive (false);
    active = false;
}

// Describes one input and one output bus on the stack, each with the channel count from
// setChannels. Call it between start and stop, with at most maxBlockSize samples; changes may be
// null for a block without automation.
sb::tresult PluginInstance::process (float** inputs, float** outputs, int numSamples, ParamChanges* changes)
{
    vst::AudioBusBuffers in;
    in.numChannels = channels;
    in.channelBuffers32 = inputs;

    vst::AudioBusBuffers out;
    out.numChannels = channels;
    out.channelBuffers32 = outputs;

    vst::ProcessData data;
    data.processMode = vst::kRealtime;
    data.symbolicSampleSize = vst::kSample32;
    data.numSamples = numSamples;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &in;
    data.outputs = &out;
    data.inputParameterChanges = changes;
    return processor->process (data);
}

// The result of the call is not passed on: a component that fails gives whatever bytes it had
// written, possibly none.
std::vector<char> PluginInstance::getState()
{
    MemoryStream stream;
    component->getState (&stream);
    return stream.bytes;
}

bool PluginInstance::setState (const std::vector<char>& bytes)
{
    MemoryStream stream (bytes);

    if (component->setState (&stream) != sb::kResultOk)
        return false;

    // The component's reading has moved the position, and the controller needs the same bytes from
    // the start. If the component refuses the state, the controller never sees it, so the two do
    // not drift apart.
    stream.position = 0;
    controller->setComponentState (&stream);
    return true;
}

} // namespace klamhost

// The interface IDs of the SDK headers are defined in this file only.
#define INIT_CLASS_IID

#include "Vst3Host.h"

#include "pluginterfaces/base/funknown.h"
#include "pluginterfaces/vst/ivstunits.h"

#include <algorithm>
#include <cstring>
#include <dlfcn.h>

namespace klamhost
{
std::string pluginLibraryPath()
{
    return KLAM_VST3_LIBRARY;
}

std::string toAscii (const sb::char16* text)
{
    std::string result;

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
    const auto available = bytes.size() - std::min (position, bytes.size());
    const auto count = std::min (available, (size_t) std::max (0, numBytes));

    if (count > 0) // an empty stream has no data pointer to copy from
        std::memcpy (buffer, bytes.data() + position, count);

    position += count;

    if (numBytesRead != nullptr)
        *numBytesRead = (sb::int32) count;

    return sb::kResultOk;
}

sb::tresult MemoryStream::write (void* buffer, sb::int32 numBytes, sb::int32* numBytesWritten)
{
    if (numBytes < 0)
        return sb::kInvalidArgument;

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
    sb::int64 target = pos;

    if (mode == kIBSeekCur)
        target += (sb::int64) position;
    else if (mode == kIBSeekEnd)
        target += (sb::int64) bytes.size();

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
    queue.numPoints = 0;
    return &queue;
}

void ParamChanges::add (vst::ParamID id, sb::int32 sampleOffset, double value)
{
    sb::int32 index = 0;

    if (auto* queue = addParameterData (id, index))
        queue->addPoint (sampleOffset, value, index);
}

sb::tresult ParamChanges::queryInterface (const sb::TUID iid, void** obj)
{
    return answerQuery<vst::IParameterChanges> (this, iid, obj);
}

//==============================================================================
sb::tresult ComponentHandler::performEdit (vst::ParamID, vst::ParamValue)
{
    ++edits;
    return sb::kResultOk;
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
    handle = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);

    if (handle == nullptr)
    {
        error = dlerror();
        return;
    }

    moduleEntry = reinterpret_cast<bool (*) (void*)> (dlsym (handle, "ModuleEntry"));
    moduleExit = reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit"));
    auto getFactory = reinterpret_cast<sb::IPluginFactory* (*) ()> (dlsym (handle, "GetPluginFactory"));

    if (moduleEntry == nullptr || moduleExit == nullptr || getFactory == nullptr)
    {
        error = "missing export";
        return;
    }

    if (!moduleEntry (handle))
    {
        error = "ModuleEntry failed";
        return;
    }

    factory = getFactory();

    if (factory == nullptr)
        error = "GetPluginFactory returned null";
}

PluginModule::~PluginModule()
{
    if (factory != nullptr)
        factory->release();

    if (moduleExit != nullptr && moduleEntry != nullptr)
        moduleExit();

    if (handle != nullptr)
        dlclose (handle);
}

PluginModule& sharedModule()
{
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
            break;
        }
    }

    if (rawComponent == nullptr)
        return;

    component = sb::owned (rawComponent);

    if (component->initialize (nullptr) != sb::kResultOk)
    {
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
        componentPoint->connect (controllerPoint);
        controllerPoint->connect (componentPoint);
    }

    // A host hands the component's initial state to the controller before showing it.
    MemoryStream state;

    if (component->getState (&state) == sb::kResultOk)
    {
        state.position = 0;
        controller->setComponentState (&state);
    }
}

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
        controller->setComponentHandler (nullptr);
        controller->terminate();
    }

    if (component != nullptr)
        component->terminate();

    processor = nullptr;
    controller = nullptr;
    component = nullptr;
}

bool PluginInstance::setChannels (int numChannels)
{
    auto arrangement = numChannels == 1 ? vst::SpeakerArr::kMono : vst::SpeakerArr::kStereo;

    if (processor->setBusArrangements (&arrangement, 1, &arrangement, 1) != sb::kResultTrue)
        return false;

    channels = numChannels;
    return true;
}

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

    stream.position = 0;
    controller->setComponentState (&stream);
    return true;
}

} // namespace klamhost

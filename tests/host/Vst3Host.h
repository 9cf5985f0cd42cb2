#pragma once

#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The SDK's COM-style interfaces have no virtual destructors by design: objects end through release().
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace klamhost
{
namespace sb = Steinberg;
namespace vst = Steinberg::Vst;

/** Path of the VST3 library that the host tests load: the built one, or the one KLAM_VST3_LIBRARY names (a
    bundle folder stands for the library inside it). */
std::string pluginLibraryPath();

/** Loads a shared library; null on failure, with the reason in `error`. */
void* openLibrary (const std::string& path, std::string& error);

/** The address of an exported function, or null. */
void* findExport (void* library, const char* name);

/** Unloads a library that openLibrary loaded. */
void closeLibrary (void* library);

/** The platform's names of the module entry and exit exports (ModuleEntry and ModuleExit on Linux, InitDll and
    ExitDll on Windows). */
extern const char* const moduleEntryName;
extern const char* const moduleExitName;

/** Calls the module entry export as the platform's host does; false when it fails. */
bool callModuleEntry (void* entry, void* library);

/** Waits while running the host's message loop, as a host's user-interface thread does between events: on
    Windows the plug-in's timers are messages to this thread (on Linux it runs its own message thread). */
void runHostMessages (int milliseconds);

/** Narrows a UTF-16 string from the SDK to ASCII text for comparisons. */
std::string toAscii (const sb::char16* text);

/** The four 32-bit words of a class ID, independent of the platform's byte layout. */
std::array<uint32_t, 4> uidWords (const sb::TUID uid);

/** A host-side byte stream for component state, as a host keeps it in a project. */
class MemoryStream final : public sb::IBStream
{
public:
    MemoryStream() = default;
    explicit MemoryStream (std::vector<char> initialBytes) : bytes (std::move (initialBytes)) {}
    virtual ~MemoryStream() = default;

    sb::tresult PLUGIN_API read (void* buffer, sb::int32 numBytes, sb::int32* numBytesRead) override;
    sb::tresult PLUGIN_API write (void* buffer, sb::int32 numBytes, sb::int32* numBytesWritten) override;
    sb::tresult PLUGIN_API seek (sb::int64 pos, sb::int32 mode, sb::int64* result) override;
    sb::tresult PLUGIN_API tell (sb::int64* pos) override;

    sb::tresult PLUGIN_API queryInterface (const sb::TUID iid, void** obj) override;
    sb::uint32 PLUGIN_API addRef() override { return ++refCount; }
    sb::uint32 PLUGIN_API release() override { return --refCount; }

    std::vector<char> bytes;
    size_t position = 0;

private:
    std::atomic<sb::uint32> refCount{ 1 };
};

/** One parameter's automation points for a block; storage is fixed so the audio thread allocates nothing. */
class ParamQueue final : public vst::IParamValueQueue
{
public:
    virtual ~ParamQueue() = default;

    vst::ParamID PLUGIN_API getParameterId() override { return id; }
    sb::int32 PLUGIN_API getPointCount() override { return numPoints; }
    sb::tresult PLUGIN_API getPoint (sb::int32 index, sb::int32& sampleOffset, vst::ParamValue& value) override;
    sb::tresult PLUGIN_API addPoint (sb::int32 sampleOffset, vst::ParamValue value, sb::int32& index) override;

    sb::tresult PLUGIN_API queryInterface (const sb::TUID iid, void** obj) override;
    sb::uint32 PLUGIN_API addRef() override { return 1; }
    sb::uint32 PLUGIN_API release() override { return 1; }

    static constexpr int maxPoints = 16;
    vst::ParamID id = 0;
    int numPoints = 0;
    std::array<sb::int32, maxPoints> offsets{};
    std::array<double, maxPoints> values{};
};

/** The parameter changes of one block, with fixed storage. */
class ParamChanges final : public vst::IParameterChanges
{
public:
    virtual ~ParamChanges() = default;

    sb::int32 PLUGIN_API getParameterCount() override { return numQueues; }
    vst::IParamValueQueue* PLUGIN_API getParameterData (sb::int32 index) override;
    vst::IParamValueQueue* PLUGIN_API addParameterData (const vst::ParamID& id, sb::int32& index) override;

    sb::tresult PLUGIN_API queryInterface (const sb::TUID iid, void** obj) override;
    sb::uint32 PLUGIN_API addRef() override { return 1; }
    sb::uint32 PLUGIN_API release() override { return 1; }

    void clear() { numQueues = 0; }

    /** Adds one point for `id` at `sampleOffset`. */
    void add (vst::ParamID id, sb::int32 sampleOffset, double value);

    static constexpr int maxQueues = 16;
    int numQueues = 0;
    std::array<ParamQueue, maxQueues> queues{};
};

/** The component handler a host hands to the edit controller; counts what the controller reports. */
class ComponentHandler final : public vst::IComponentHandler
{
public:
    virtual ~ComponentHandler() = default;

    sb::tresult PLUGIN_API beginEdit (vst::ParamID) override;
    sb::tresult PLUGIN_API performEdit (vst::ParamID, vst::ParamValue) override;
    sb::tresult PLUGIN_API endEdit (vst::ParamID) override;
    sb::tresult PLUGIN_API restartComponent (sb::int32) override;

    sb::tresult PLUGIN_API queryInterface (const sb::TUID iid, void** obj) override;
    sb::uint32 PLUGIN_API addRef() override { return 1; }
    sb::uint32 PLUGIN_API release() override { return 1; }

    std::atomic<int> edits{ 0 };
    std::atomic<int> restarts{ 0 };

    /** While set, gestures and edits are logged (never by default: the torture run's audio-thread guard must see
        no allocation here). */
    std::atomic<bool> recordingEdits{ false };

    /** The gestures and edits logged so far, in order, as "begin ID", "perform ID" and "end ID"; emptied. */
    std::vector<std::string> takeEdits();

private:
    std::mutex logLock;
    std::vector<std::string> log;

    void record (const char* what, vst::ParamID id);
};

/** The loaded library: load, module entry and the factory; module exit and unload on destruction. */
class PluginModule final
{
public:
    explicit PluginModule (const std::string& path);
    ~PluginModule();

    PluginModule (const PluginModule&) = delete;
    PluginModule& operator= (const PluginModule&) = delete;

    bool isLoaded() const { return factory != nullptr; }
    const std::string& getError() const { return error; }

    void* handle = nullptr;
    sb::IPluginFactory* factory = nullptr;
    void* moduleEntry = nullptr;
    bool (*moduleExit)() = nullptr;

private:
    std::string error;
};

/** The plug-in library loaded once for the whole test executable. */
PluginModule& sharedModule();

/** One plug-in instance as a host drives it: component, processor and connected edit controller. */
class PluginInstance final
{
public:
    explicit PluginInstance (PluginModule& module);
    ~PluginInstance();

    PluginInstance (const PluginInstance&) = delete;
    PluginInstance& operator= (const PluginInstance&) = delete;

    bool isValid() const { return component != nullptr && processor != nullptr && controller != nullptr; }

    /** Sets both buses to `numChannels` (1 or 2); false when the plug-in refuses. */
    bool setChannels (int numChannels);

    /** setupProcessing, bus activation and setActive(true) / setProcessing(true). */
    bool start (double sampleRate, int maxBlockSize);

    /** setProcessing(false) and setActive(false). */
    void stop();

    /** Runs one block in place of process(); the buffers must hold `numSamples` for every channel. */
    sb::tresult process (float** inputs, float** outputs, int numSamples, ParamChanges* changes);

    /** The component's state, as a host saves it. */
    std::vector<char> getState();

    /** Restores a component state and hands it to the controller as a host does. */
    bool setState (const std::vector<char>& bytes);

    /** The controller's normalised value of the parameter with VST3 ID `id`. */
    double getParam (vst::ParamID id) { return controller->getParamNormalized (id); }

    sb::IPtr<vst::IComponent> component;
    sb::IPtr<vst::IAudioProcessor> processor;
    sb::IPtr<vst::IEditController> controller;
    ComponentHandler handler;
    int channels = 2;
    bool active = false;

private:
    sb::IPtr<vst::IConnectionPoint> componentPoint, controllerPoint;
};

} // namespace klamhost

#pragma GCC diagnostic pop

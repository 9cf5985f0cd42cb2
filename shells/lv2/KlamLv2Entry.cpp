// The two entry points a host looks up in the bundle's library.

#include "shells/lv2/KlamLv2Ui.h"

#include <lv2/instance-access/instance-access.h>

#include <cstring>

namespace
{
using KlamLv2Ports::pluginUri;
using KlamLv2Ports::uiUri;

// Valid only for handles made by the instantiate function in lv2_descriptor(), which returns a
// KlamLv2Plugin as the untyped handle.
KlamLv2Plugin& pluginOf (LV2_Handle instance)
{
    return *static_cast<KlamLv2Plugin*> (instance);
}

const void* pluginExtension (const char* uri)
{
    // Static because the host keeps the returned pointer after this call. The lambdas capture
    // nothing, so they convert to the plain C function pointers the interface holds.
    static const LV2_State_Interface state{ [] (LV2_Handle instance, LV2_State_Store_Function store,
                                                LV2_State_Handle handle, uint32_t, const LV2_Feature* const*)
                                            { return pluginOf (instance).save (store, handle); },
                                            [] (LV2_Handle instance, LV2_State_Retrieve_Function retrieve,
                                                LV2_State_Handle handle, uint32_t, const LV2_Feature* const*)
                                            { return pluginOf (instance).restore (retrieve, handle); } };
    return std::strcmp (uri, LV2_STATE__interface) == 0 ? &state : nullptr;
}

// Answers for the two interfaces that ui.ttl lists as extension data; an unknown URI gets nullptr.
const void* uiExtension (const char* uri)
{
    static const LV2UI_Idle_Interface idle{ [] (LV2UI_Handle ui)
                                            {
                                                static_cast<KlamLv2Ui*> (ui)->idle();
                                                // Zero tells the host that the UI is still open and
                                                // that it should go on calling idle.
                                                return 0;
                                            } };
    // The handle field stays null because, for a resize interface offered by the UI, the host
    // passes the UI's own handle as the first argument.
    static const LV2UI_Resize resize{ nullptr, [] (LV2UI_Feature_Handle ui, int width, int height)
                                      { return static_cast<KlamLv2Ui*> (ui)->resizeTo (width, height); } };

    if (std::strcmp (uri, LV2_UI__idleInterface) == 0)
        return &idle;

    return std::strcmp (uri, LV2_UI__resize) == 0 ? &resize : nullptr;
}
} // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    // The slots are positional: instantiate, connect port, activate, run, deactivate, cleanup,
    // extension data. Activate and deactivate are empty because the constructor already prepares
    // the processor.
    static const LV2_Descriptor descriptor{
        pluginUri,
        [] (const LV2_Descriptor*, double sampleRate, const char*, const LV2_Feature* const* features) -> LV2_Handle
        { return new KlamLv2Plugin (sampleRate, features); },
        [] (LV2_Handle instance, uint32_t port, void* data) { pluginOf (instance).connect (port, data); },
        [] (LV2_Handle) {},
        [] (LV2_Handle instance, uint32_t numFrames) { pluginOf (instance).run (numFrames); },
        [] (LV2_Handle) {},
        [] (LV2_Handle instance) { delete static_cast<KlamLv2Plugin*> (instance); },
        pluginExtension
    };
    // Hosts count up from 0 until they get nullptr, so this announces a single plug-in.
    return index == 0 ? &descriptor : nullptr;
}

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    static const LV2UI_Descriptor descriptor{
        uiUri,
        [] (const LV2UI_Descriptor*, const char*, const char*, LV2UI_Write_Function write, LV2UI_Controller controller,
            LV2UI_Widget* widget, const LV2_Feature* const* features) -> LV2UI_Handle
        {
            // Instance access hands over the plug-in's LV2_Handle, a KlamLv2Plugin from
            // lv2_descriptor(), so the editor works on the live processor and the UI must run in
            // the same process.
            auto* plugin = static_cast<KlamLv2Plugin*> (
                const_cast<void*> (KlamLv2Plugin::findFeature (features, LV2_INSTANCE_ACCESS_URI)));
            auto* parent = const_cast<void*> (KlamLv2Plugin::findFeature (features, LV2_UI__parent));

            // Without the instance there is nothing to edit, and without a parent no window to
            // embed in; nullptr reports the failure to the host.
            if (plugin == nullptr || parent == nullptr)
                return nullptr;

            // Optional: when it is null, requestResize() skips the host and sizes only its own
            // window.
            const auto* resize =
                static_cast<const LV2UI_Resize*> (KlamLv2Plugin::findFeature (features, LV2_UI__resize));
            return new KlamLv2Ui (*plugin, parent, resize, write, controller, widget);
        },
        [] (LV2UI_Handle ui) { delete static_cast<KlamLv2Ui*> (ui); },
        // The editor follows the processor itself; port events carry nothing it lacks.
        [] (LV2UI_Handle, uint32_t, uint32_t, uint32_t, const void*) {}, uiExtension
    };
    return index == 0 ? &descriptor : nullptr;
}

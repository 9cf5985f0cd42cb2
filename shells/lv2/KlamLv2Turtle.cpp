/*
 * Builds the bundle's three Turtle texts by string concatenation and writes them to disk. Port
 * indices, URIs and state keys come from KlamLv2Ports, which the plug-in class also uses, and
 * parameter ranges from a temporary processor, so a change there reaches the data files when the
 * bundle is next written. writeBundle() calls manifest(), plugin() and ui() in turn; the helpers
 * above them each return one fragment, and the punctuation between fragments is added by the
 * caller.
 */
#include "shells/lv2/KlamLv2Turtle.h"

#include "presets/BuiltInPresets.h"
#include "processor/KlamProcessor.h"
#include "processor/ParameterIds.h"
#include "shells/lv2/KlamLv2Ports.h"

#include <cstdio>

namespace
{
constexpr auto uri = KlamLv2Ports::pluginUri;

// Each of the three files starts with this block, since Turtle prefixes hold only within the file
// that declares them.
const char* prefixes = "@prefix atom:  <http://lv2plug.in/ns/ext/atom#> .\n"
                       "@prefix doap:  <http://usefulinc.com/ns/doap#> .\n"
                       "@prefix foaf:  <http://xmlns.com/foaf/0.1/> .\n"
                       "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
                       "@prefix pg:    <http://lv2plug.in/ns/ext/port-groups#> .\n"
                       "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
                       "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                       "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
                       "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                       "@prefix ui:    <http://lv2plug.in/ns/extensions/ui#> .\n"
                       "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
                       "@prefix urid:  <http://lv2plug.in/ns/ext/urid#> .\n"
                       "@prefix xsd:   <http://www.w3.org/2001/XMLSchema#> .\n\n";

/** A number as Turtle reads it back to the same float: always a decimal, since lilv hands a
    preset's integer literal to hosts as an integer atom, which hosts that expect a float misread. */
juce::String number (float value)
{
    // Nine significant digits are enough to recover any finite float exactly, and the longest such
    // text, with sign and exponent, fits well within 32 characters.
    char text[32];
    std::snprintf (text, sizeof (text), "%.9g", static_cast<double> (value));
    const juce::String result (text);
    // "%.9g" drops a trailing point, so 20 prints as "20" and becomes "20.0", while 0.5 and 1e+10
    // already carry a mark and stay as they are.
    return result.containsAnyOf (".e") ? result : result + ".0";
}

// Backslashes are doubled first; in the other order, the backslash put before a quote would itself
// be doubled and the quote would end the literal early.
juce::String quoted (const juce::String& text)
{
    return "\"" + text.replace ("\\", "\\\\").replace ("\"", "\\\"") + "\"";
}

// Maps a parameter's label to an LV2 unit. Any other label gives an empty string, on which
// controlPort() leaves the unit line out.
juce::String unitOf (const juce::String& label)
{
    if (label == "dB")
        return "units:db";
    if (label == "Hz")
        return "units:hz";
    return label == "%" ? "units:pc" : juce::String();
}

// Describes one audio port; `channel` counts from 0 but the symbol from 1, so input channel 0
// becomes "audio_in_1", designated left. The group URI joins "in" or "out" to "put_group" and must
// match the groups that plugin() declares.
juce::String audioPort (uint32_t index, bool input, int channel)
{
    const auto n = juce::String (channel + 1);
    const auto direction = input ? juce::String ("in") : juce::String ("out");
    return "\t[\n\t\ta lv2:" + juce::String (input ? "InputPort" : "OutputPort") + " , lv2:AudioPort ;\n\t\tlv2:index "
           + juce::String (index) + " ;\n\t\tlv2:symbol \"audio_" + direction + "_" + n + "\" ;\n\t\tlv2:name \"Audio "
           + (input ? "In " : "Out ") + n + "\" ;\n\t\tpg:group <" + uri + ":" + direction + "put_group> ;\n"
           + "\t\tlv2:designation pg:" + (channel == 0 ? "left" : "right") + " ;\n\t]";
}

// Default, minimum and maximum are in the parameter's plain units, not normalised to 0..1, because
// run() passes the port's value on unscaled to setHostValue().
juce::String controlPort (uint32_t index, juce::RangedAudioParameter& parameter)
{
    const auto& range = parameter.getNormalisableRange();
    juce::String text = "\t[\n\t\ta lv2:InputPort , lv2:ControlPort ;\n\t\tlv2:index " + juce::String (index)
                        + " ;\n\t\tlv2:symbol " + quoted (parameter.getParameterID()) + " ;\n\t\tlv2:name "
                        + quoted (parameter.getName (100)) + " ;\n\t\tlv2:default "
                        + number (parameter.convertFrom0to1 (parameter.getDefaultValue())) + " ;\n\t\tlv2:minimum "
                        + number (range.start) + " ;\n\t\tlv2:maximum " + number (range.end) + " ;\n";

    // A choice parameter travels as the index of its entry: the third choice is the value 2,
    // labelled with its name. Such a port gets no unit, whatever its label says.
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&parameter))
    {
        text += "\t\tlv2:portProperty lv2:integer , lv2:enumeration ;\n";
        for (int i = 0; i < choice->choices.size(); ++i)
            text += "\t\tlv2:scalePoint [ rdfs:label " + quoted (choice->choices[i]) + " ; rdf:value "
                    + juce::String (i) + " ] ;\n";
    }
    else if (const auto unit = unitOf (parameter.getLabel()); unit.isNotEmpty())
    {
        text += "\t\tunits:unit " + unit + " ;\n";
    }

    // The values that mean "off" play as 0.
    if (const auto& entry = ParameterTable::of (parameter.getParameterID().toRawUTF8()); entry.offBelow > entry.start)
        text += "\t\tlv2:scalePoint [ rdfs:label \"Off\" ; rdf:value 0 ] ;\n";

    return text + "\t]";
}
} // namespace

// Names the same binary for the plug-in and its UI, since one library exports both descriptors.
// The URIs here must equal those the descriptors report, or a host cannot match data to code.
juce::String KlamLv2Turtle::manifest (const juce::String& binaryName)
{
    juce::String text (prefixes);
    text << "<" << uri << ">\n\ta lv2:Plugin ;\n\tlv2:binary <" << binaryName << "> ;\n\trdfs:seeAlso <dsp.ttl> .\n\n";
    text << "<" << KlamLv2Ports::uiUri << ">\n\ta ui:X11UI ;\n\tlv2:binary <" << binaryName
         << "> ;\n\trdfs:seeAlso <ui.ttl> .\n";

    // The two keys of the plug-in's state, declared so that the presets' data validates.
    text << "\n<" << KlamLv2Ports::programKey << ">\n\ta rdf:Property ;\n\trdfs:label \"program\" ;\n"
         << "\trdfs:range xsd:int ;\n\trdfs:comment \"The index of the built-in preset to play, from 0, as in the "
         << "order of the presets here; restored as a program change.\" .\n";
    // This key is the one save() stores under. restore() looks for the program key first and reads
    // this one only when no usable program is found.
    text << "\n<" << KlamLv2Ports::stateKey << ">\n\ta rdf:Property ;\n\trdfs:label \"state\" ;\n"
         << "\trdfs:range xsd:string ;\n\trdfs:comment \"The processor's whole state, as base64 text.\" .\n";

    // Here rather than in a file of their own: hosts find a preset's values without loading more.
    // Port values for hosts that set ports; the program too, for hosts that restore only the state
    // (lv2file), whose program change then plays from the first block.
    for (size_t p = 0; p < builtInPresets.size(); ++p)
    {
        // The preset URI counts from 1 and the program from 0: the first preset is ":preset1" with
        // program 0. The number is typed xsd:int because restore() accepts a program only as a
        // 32-bit integer atom.
        text << "\n<" << uri << ":preset" << juce::String (p + 1) << ">\n\ta pset:Preset ;\n\tlv2:appliesTo <" << uri
             << "> ;\n\trdfs:label " << quoted (builtInPresets[p].name) << " ;\n\tstate:state [ <"
             << KlamLv2Ports::programKey << "> \"" << juce::String (p) << "\"^^xsd:int ] ;\n\tlv2:port";
        // The symbols are the parameter identifiers that controlPort() also writes, so each value
        // finds its port by name. The first entry follows a space and later ones a comma, as a
        // Turtle object list requires.
        for (int i = 0; i < static_cast<int> (KlamLv2Ports::numParameters); ++i)
            text << (i == 0 ? " " : " , ") << "[ lv2:symbol " << quoted (ParameterIds::all[i]) << " ; pset:value "
                 << number (builtInPresetValue (static_cast<int> (p), i)) << " ]";
        text << " .\n";
    }
    return text;
}

juce::String KlamLv2Turtle::plugin (int minorVersion, int microVersion)
{
    // Created only to read names, ranges and defaults from the real parameters; it is never
    // prepared or played.
    KlamProcessor processor;
    juce::String text (prefixes);

    // Declares the subjects that audioPort() refers to, ":input_group" and ":output_group".
    for (const auto* group : { "input", "output" })
        text << "<" << uri << ":" << group
             << "_group>\n\ta pg:" << (juce::String (group) == "input" ? "Input" : "Output")
             << "Group , pg:StereoGroup ;\n\tlv2:name \"" << (juce::String (group) == "input" ? "Input" : "Output")
             << "\" ;\n\tlv2:symbol \"" << group << "_group\" .\n\n";

    // The statement stays open after "lv2:port"; the joined port list and the final full stop
    // complete it. The map is optional because a plug-in without it still plays and refuses only
    // to save or restore.
    text << "<" << uri << ">\n\ta lv2:Plugin , lv2:CompressorPlugin , doap:Project ;\n\tdoap:name \"Klam\" ;\n"
         << "\tdoap:maintainer [ a foaf:Person ; foaf:name \"Ferrule Works\" ] ;\n"
         << "\tlv2:minorVersion " << minorVersion << " ;\n\tlv2:microVersion " << microVersion << " ;\n"
         << "\tui:ui <" << KlamLv2Ports::uiUri << "> ;\n"
         << "\tlv2:optionalFeature urid:map , lv2:hardRTCapable ;\n"
         << "\tlv2:extensionData state:interface ;\n"
         << "\tpg:mainInput <" << uri << ":input_group> ;\n\tpg:mainOutput <" << uri << ":output_group> ;\n"
         << "\tlv2:port\n";

    using namespace KlamLv2Ports;
    juce::StringArray ports{ audioPort (audioInLeft, true, 0), audioPort (audioInRight, true, 1),
                             audioPort (audioOutLeft, false, 0), audioPort (audioOutRight, false, 1) };

    // Port index and array index differ by firstParameter, the offset connect() subtracts again:
    // with parameters starting at 4, port 6 is the parameter at index 2.
    for (uint32_t i = 0; i < numParameters; ++i)
        ports.add (controlPort (firstParameter + i, *processor.parameters.getParameter (ParameterIds::all[i])));

    // Follows the last parameter, so adding a parameter moves this index. run() writes the largest
    // reduction among the pieces of a run here, in dB.
    ports.add ("\t[\n\t\ta lv2:OutputPort , lv2:ControlPort ;\n\t\tlv2:index " + juce::String (gainReduction)
               + " ;\n\t\tlv2:symbol \"gain_reduction\" ;\n\t\tlv2:name \"Gain Reduction\" ;\n\t\tlv2:default 0 ;\n"
               + "\t\tlv2:minimum 0 ;\n\t\tlv2:maximum 40 ;\n\t\tunits:unit units:db ;\n\t]");

    return text + ports.joinIntoString (" ,\n") + " .\n";
}

// Parent and instance access are listed as required because the UI's instantiate function returns
// nullptr without either of them; resize is optional there too.
juce::String KlamLv2Turtle::ui()
{
    return juce::String (prefixes) + "<" + KlamLv2Ports::uiUri
           + ">\n\tlv2:extensionData ui:idleInterface , ui:resize ;\n"
           + "\tlv2:requiredFeature ui:idleInterface , ui:parent , <http://lv2plug.in/ns/ext/instance-access> ;\n"
           + "\tlv2:optionalFeature ui:resize .\n";
}

// The files are written as UTF-8 without a byte order mark, which is what the two false arguments
// select.
bool KlamLv2Turtle::writeBundle (const juce::File& bundle, const juce::String& binaryName, int minorVersion,
                                 int microVersion)
{
    // Line feeds as written: the framework's default would end every line with CR LF.
    const auto write = [&bundle] (const char* name, const juce::String& text)
    { return bundle.getChildFile (name).replaceWithText (text, false, false, "\n"); };
    // Stops at the first failure, so files written before it stay in the folder. A folder that
    // already exists counts as success, and files of the same names are replaced.
    return bundle.createDirectory() && write ("manifest.ttl", manifest (binaryName))
           && write ("dsp.ttl", plugin (minorVersion, microVersion)) && write ("ui.ttl", ui());
}

// The preset library popup over 2,000 presets (1,200 user presets and eight
// packs of 100, written to temporary folders as small preset files): a whole
// refresh (the library read from disk, folded, filtered and the selection
// found), one search keystroke (the filter and the list's texts), and one
// paint of the list at scale 2 (software rendering into an image).

#include "plugin/PluginProcessor.h"
#include "ui/presets/PresetBrowserPopup.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace
{
juce::String presetFile (const juce::String& name, const juce::String& tags, bool favourite, int serial)
{
    juce::XmlElement root ("MARLUME");
    // Turns the serial into a 32-digit hex UUID: serial 255 becomes 256, which is "100" padded
    // with zeros on the left. Different serials therefore give different ids, and the same serial
    // gives the same id on every run.
    root.setAttribute ("marlume_preset_uuid", juce::Uuid (juce::String::toHexString ((juce::int64) serial + 1).paddedLeft ('0', 32)).toDashedString());
    root.setAttribute ("marlume_preset_name", name);
    root.setAttribute ("marlume_preset_category", "Uncategorized");
    root.setAttribute ("marlume_preset_tags", tags);
    root.setAttribute ("marlume_preset_favorite", favourite ? 1 : 0);
    root.setAttribute ("marlume_preset_storage_format", 2);
    return root.toString();
}

/** JUCE, the processor and the popup live until the process ends, unfreed
    (see the FX page benchmark). */
marlume::ui::PresetBrowserPopup& popup()
{
    // The statics below are initialised in the order written, on the first call only: JUCE, the
    // preset folders with their environment variables, the processor, then the popup. The
    // processor must come after the folders, or it would be built before the variables point at
    // them.
    static const auto* juceLibrary = new juce::ScopedJuceInitialiser_GUI();
    static const auto root = [] {
        auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("marlume-bench-library", {});
        const char* tagSets[] { "Pad|Warm", "Bass|Dark|Deep", "Keys|Bright", "Lead|Aggressive", "Texture|Ambient|Evolving" };
        // Runs on through both loops, so user presets take 0 to 1199 and pack presets 1200 to 1999
        // and no id repeats.
        int serial = 0;
        const auto user = folder.getChildFile ("User/Uncategorized");
        user.createDirectory();
        // Each tag set goes to 240 user presets, and every seventh preset is a favourite, 172 in
        // all.
        for (int i = 0; i < 1200; ++i, ++serial)
            user.getChildFile ("User " + juce::String (i) + ".marlumepreset")
                .replaceWithText (presetFile ("User " + juce::String (i), tagSets[i % 5], i % 7 == 0, serial));
        for (int p = 0; p < 8; ++p)
        {
            const auto pack = folder.getChildFile ("Packs/Pack" + juce::String (p));
            pack.createDirectory();
            pack.getChildFile ("pack.json").replaceWithText ("{ \"name\": \"Pack " + juce::String (p) + "\", \"order\": " + juce::String (p) + " }");
            // Adding `p` shifts the tag sets from pack to pack: sound 4 of pack 3 takes index 7 %
            // 5 = 2, "Keys|Bright". No pack preset is a favourite.
            for (int i = 0; i < 100; ++i, ++serial)
                pack.getChildFile ("Sound " + juce::String (i) + ".marlumepreset")
                    .replaceWithText (presetFile ("Pack " + juce::String (p) + " Sound " + juce::String (i), tagSets[(i + p) % 5], false, serial));
        }
        ::setenv ("MARLUME_USER_PRESET_DIR", folder.getChildFile ("User").getFullPathName().toRawUTF8(), 1);
        ::setenv ("MARLUME_PRESET_PACKS_DIR", folder.getChildFile ("Packs").getFullPathName().toRawUTF8(), 1);
        ::setenv ("MARLUME_BUNDLED_PRESET_PACKS_DIR", folder.getChildFile ("Factory").getFullPathName().toRawUTF8(), 1);
        return folder;
    }();
    static auto* processor = new MARLUMEAudioProcessor();
    static auto* browser = [] {
        auto* p = new marlume::ui::PresetBrowserPopup (*processor, nullptr, nullptr);
        p->setSize (1160, 742);
        p->refresh ({}, "User 600", {});
        return p;
    }();
    // Registered after `root` is constructed, so at exit the handler runs before `root` is
    // destroyed and can still use it. The lambda needs no capture because `root` is static, and
    // `atexit` returns 0 on success.
    static const bool cleanUp = [] { return std::atexit ([] { root.deleteRecursively(); }) == 0; }();
    juce::ignoreUnused (juceLibrary, cleanUp);
    return *browser;
}

void BM_PresetLibraryRefresh (benchmark::State& state)
{
    auto& library = popup();
    // After `SkipWithError` the timed loop runs no iterations, so no early return is needed here.
    if (library.model.presets.size() != 2000)
        state.SkipWithError ("the library does not hold 2,000 presets");
    for (auto _ : state)
        library.refresh ({}, "User 600", {});
    state.SetLabel (std::to_string (library.model.presets.size()) + " presets");
}
BENCHMARK (BM_PresetLibraryRefresh)->Unit (benchmark::kMillisecond);

void BM_PresetLibrarySearchKeystroke (benchmark::State& state)
{
    auto& library = popup();
    auto toggle = false;
    for (auto _ : state)
    {
        // A keystroke in the search field: "war" grows to "warm", or back.
        library.searchEditor.setText (toggle ? "warm" : "war", false);
        // The text was set with `false`, which sends no change message, so the filter is rebuilt
        // by hand; that also keeps the work inside the timed iteration.
        library.rebuildFilter();
        toggle = ! toggle;
    }
    // The popup is shared by the benchmarks of this process, so the search text is removed and the
    // filter rebuilt; otherwise a later list paint would draw only the matches.
    library.searchEditor.setText ({}, false);
    library.rebuildFilter();
}
BENCHMARK (BM_PresetLibrarySearchKeystroke)->Unit (benchmark::kMicrosecond);

void BM_PresetLibraryListPaint (benchmark::State& state)
{
    auto& library = popup();
    auto& list = library.presetList;
    const auto scale = 2.0f;
    juce::Image image (juce::Image::ARGB, (int) ((float) list.getWidth() * scale), (int) ((float) list.getHeight() * scale), true);
    for (auto _ : state)
    {
        // A new context for each paint: `addTransform` adds to the transform already there, so a
        // reused one would draw at scale 2, then 4, then 8.
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        list.paintEntireComponent (g, false);
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));
    }
    state.SetLabel ("scale 2, " + std::to_string (list.getModel()->getNumRows()) + " rows");
}
BENCHMARK (BM_PresetLibraryListPaint)->Unit (benchmark::kMicrosecond);
} // namespace

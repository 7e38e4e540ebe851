#pragma once

#include "ui/controls/ControlHost.h"
#include "ui/fx/FxSlotModule.h"

#include <memory>
#include <vector>

class MARLUMEAudioProcessor;

namespace marlume::snapshots
{
/**
    The filter, OTT, chorus, rotary, cassette, distortion and micro-grain
    cards on one design-size sheet, bound to the processor with audio and the
    editor's telemetry running (a held note with noise through the rack):
    "fx-seven-expanded", "fx-seven-bypassed" and "fx-seven-collapsed" show
    all seven; "fx-display-filter-comb", "fx-display-ott-meters",
    "fx-display-rotary-fast" and "fx-display-cassette-aged" one card at twice
    its size. The cards are the rack's own, built for slots 1 to 7.
*/
class FxCardSheet final : public juce::Component
{
public:
    static bool isSheetView (const juce::String& view) { return view.startsWith ("fx-seven-") || view.startsWith ("fx-display-"); }

    FxCardSheet (const juce::String& view, MARLUMEAudioProcessor& processor, ui::ControlHost& host);
    ~FxCardSheet() override;

    void paint (juce::Graphics& g) override;

private:
    static constexpr int blockSize = 512;

    void prepareEngine();
    void settleRack();
    void runAudio (int blocks);

    MARLUMEAudioProcessor& processor;
    std::vector<std::unique_ptr<ui::FxSlotModule>> cards;
};
} // namespace marlume::snapshots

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
    "fx-cards-expanded", "fx-cards-bypassed" and "fx-cards-collapsed" show
    all seven; "fx-card-filter-comb", "fx-card-ott-meters",
    "fx-card-rotary-fast" and "fx-card-cassette-aged" one card at twice its
    size. The cards are the rack's own, built for slots 1 to 7.
*/
class FxCardSheet final : public juce::Component
{
public:
    static bool isSheetView (const juce::String& view) { return view.startsWith ("fx-card"); }

    FxCardSheet (const juce::String& view, MARLUMEAudioProcessor& processor, ui::ControlHost& host);
    ~FxCardSheet() override;

    void paint (juce::Graphics& g) override;

private:
    void runAudio (int blocks);

    MARLUMEAudioProcessor& processor;
    std::vector<std::unique_ptr<ui::FxSlotModule>> cards;
};
} // namespace marlume::snapshots

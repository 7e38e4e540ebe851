/*
 * Switches between envelope pages that are built on demand, with tabs that double as drag handles
 * for modulation. Clicking a tab leads to selectTab, which builds the page if needed, shows it
 * alone among the built ones and raises the tabs above it. A page covers the whole component, tabs
 * included, so the tabs must be brought back to the front after a page is added.
 */
#include "ui/sections/EnvelopeTabsControl.h"

#include "ui/controls/ModulationSourceDrag.h"
#include "ui/look/MarlumeFonts.h"

namespace marlume::ui
{
// The button does not toggle itself on a click; selectTab sets the toggle state of all tabs, so
// exactly one is lit.
EnvelopeTabsControl::EnvTabButton::EnvTabButton (EnvelopeTabsControl& tabsControl, int tabIndex, const juce::String& text)
    : juce::TextButton (text), index (tabIndex), owner (tabsControl)
{
    setComponentID ("envelope_tab_" + juce::String (tabIndex + 1));
    setClickingTogglesState (false);
    onClick = [this] { owner.selectTab (index); };
}

// Both flags are set afresh on each press, and popupPress then decides whether the drag and
// release of the same press reach the button.
void EnvelopeTabsControl::EnvTabButton::mouseDown (const juce::MouseEvent& event)
{
    dragStarted = false;
    // JUCE buttons click on any button's release: a right press never
    // reaches the button, so it opens the menu and switches nothing.
    popupPress = event.mods.isPopupMenu();
    if (popupPress)
    {
        owner.host.showSourceAssignmentsMenu (index, this, {});
        return;
    }
    juce::TextButton::mouseDown (event);
}

void EnvelopeTabsControl::EnvTabButton::mouseDrag (const juce::MouseEvent& event)
{
    if (popupPress)
        return;
    juce::TextButton::mouseDrag (event);
    // The base class sees the drag first. The flag lasts until the release, and hasStartedDrag
    // reports it meanwhile.
    ModulationSourceDrag::dragFromHandle (*this, index, event, dragThreshold, dragStarted);
}

// The base class never saw a popup press go down, so it is not given the release.
void EnvelopeTabsControl::EnvTabButton::mouseUp (const juce::MouseEvent& event)
{
    if (! popupPress)
        juce::TextButton::mouseUp (event);
    popupPress = false;
    dragStarted = false;
}

void EnvelopeTabsControl::EnvTabButton::paintButton (juce::Graphics& g, bool over, bool down)
{
    ModulationSourceDrag::paintSourceTab (g, *this, index, over, down);
}

//==============================================================================
EnvelopeTabsControl::EnvelopeTabsControl (juce::AudioProcessorValueTreeState& parameterState, ControlHost& controlHost,
                                          EnvelopeFeed envelopeFeed)
    : juce::Component ("EnvelopeTabsControl"), state (parameterState), host (controlHost), feed (std::move (envelopeFeed))
{
    for (int i = 0; i < tabCount; ++i)
    {
        auto tab = std::make_unique<EnvTabButton> (*this, i, "ENV " + juce::String (i + 1));
        addAndMakeVisible (*tab);
        tabs.push_back (std::move (tab));
    }
    // Set before selectTab (0), which builds the first page. The lambda looks up onPageBuilt at
    // each call, so the owner can assign it after construction.
    pages.onBuilt = [this] (EnvelopePage& page)
    {
        if (onPageBuilt)
            onPageBuilt (page);
    };
    selectTab (0);
}

EnvelopeTabsControl::~EnvelopeTabsControl()
{
    pages.clear();
    tabs.clear();
}

// Each page gets its own copy of feed, which is kept for pages built later. Bounds taken during
// construction are still empty and are corrected by resized.
std::unique_ptr<EnvelopePage> EnvelopeTabsControl::buildPage (int index)
{
    auto page = std::make_unique<EnvelopePage> (state, host, feed, index);
    // Hidden until its tab shows it; selectTab puts the tabs back above it.
    addChildComponent (*page);
    page->setBounds (getLocalBounds());
    return page;
}

void EnvelopeTabsControl::selectTab (int n)
{
    currentTab = juce::jlimit (0, tabCount - 1, n);
    pages.get (currentTab);
    // findBuilt is used so that switching tabs does not build the other pages.
    for (int i = 0; i < tabCount; ++i)
        if (auto* page = pages.findBuilt (i))
            page->setVisible (i == currentTab);
    for (size_t i = 0; i < tabs.size(); ++i)
    {
        tabs[i]->setToggleState ((int) i == currentTab, juce::dontSendNotification);
        tabs[i]->toFront (false);
    }
    resized();
    if (onTabChanged)
        onTabChanged();
}

// A hidden page ends the step before its graph is touched.
bool EnvelopeTabsControl::refreshShownGraph()
{
    auto& page = pages.get (currentTab);
    return page.isVisible() && page.getGraph().refreshForUiFrame();
}

// Knobs come in page order, so knob k of page i is at 7 i + k: the sustain knob (3) of page 2 is
// at 17.
std::vector<KnobControl*> EnvelopeTabsControl::getKnobs()
{
    std::vector<KnobControl*> all;
    for (int i = 0; i < tabCount; ++i)
        for (int k = 0; k < EnvelopePage::knobCount; ++k)
            all.push_back (&pages.get (i).getKnob (k));
    return all;
}

// Multiplying before dividing spreads the remainder: the edges fall at 0, 101, 203, 305 and 407,
// so the widths are 101, 102, 102 and 102 with no gap. Dividing first would leave 3 px over.
juce::Rectangle<int> EnvelopeTabsControl::tabBounds (int index) noexcept
{
    const auto x0 = 407 * index / 4, x1 = 407 * (index + 1) / 4;
    return { 11 + x0, 31, x1 - x0, 23 };
}

void EnvelopeTabsControl::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xff343637));
    g.fillRoundedRectangle (11.0f, 31.0f, 407.0f, 23.0f, 2.5f);
    g.setColour (juce::Colour (0xff4b4d4e));
    // The separators stand at the unrounded quarter points, such as 11 + 407 / 4 = 112.75, and
    // leave 5 px free above and below.
    for (const auto x : { 112.75f, 214.5f, 316.25f })
        g.fillRect (x, 36.0f, 1.0f, 13.0f);
}

void EnvelopeTabsControl::resized()
{
    for (size_t i = 0; i < tabs.size(); ++i)
        tabs[i]->setBounds (tabBounds ((int) i));
    pages.forEachBuilt ([this] (EnvelopePage& page) { page.setBounds (getLocalBounds()); });
    for (auto& tab : tabs)
        tab->toFront (false);
}
} // namespace marlume::ui

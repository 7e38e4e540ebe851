#include "ui/PresetFolderRepairQuestion.h"
#include "presets/RepairTestHost.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <optional>

using marlume::presets::PresetFolderRepairOffer;

namespace
{
/** JUCE 7 looks up the window-manager atoms it sets on a new window without
    creating them, so on a bare X server (xvfb-run, no window manager) a
    window's first property fails with BadAtom and Xlib ends the process.
    Interning them once beforehand gives the server what a window manager
    would have. The connection stays open: an X server that loses its last
    client resets and forgets its atoms. False when there is no display to
    talk to. */
bool internWindowManagerAtoms()
{
    void* x11 = ::dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (x11 == nullptr)
        return false;

    using OpenDisplay = void* (*)(const char*);
    using InternAtom = unsigned long (*) (void*, const char*, int);
    auto openDisplay = reinterpret_cast<OpenDisplay> (::dlsym (x11, "XOpenDisplay"));
    auto internAtom = reinterpret_cast<InternAtom> (::dlsym (x11, "XInternAtom"));
    void* display = openDisplay != nullptr ? openDisplay (nullptr) : nullptr;
    if (display == nullptr || internAtom == nullptr)
        return false;

    for (const auto* name : {"WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE",
                             "_NET_WM_PING", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FULLSCREEN",
                             "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO",
                             "_NET_WM_ALLOWED_ACTIONS", "_NET_FRAME_EXTENTS", "_NET_WORKAREA", "_MOTIF_WM_HINTS",
                             "_WIN_HINTS", "KWM_WIN_DECORATION", "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE"})
        internAtom (display, name, 0);

    return true;
}

/** The alert window the question opened, once it is on screen. */
juce::AlertWindow* openQuestion()
{
    juce::AlertWindow* window = nullptr;
    marlume::test::pumpMessagesUntil ([&]
                                      {
        auto& modal = *juce::ModalComponentManager::getInstance();
        window = modal.getNumModalComponents() > 0 ? dynamic_cast<juce::AlertWindow*> (modal.getModalComponent (0)) : nullptr;
        return window != nullptr; },
                                      5000);
    return window;
}

juce::Button* buttonNamed (juce::Component& window, const juce::String& text)
{
    for (auto* child : window.getChildren())
        if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->getButtonText() == text)
            return button;
    return nullptr;
}
} // namespace

TEST (PresetFolderRepairQuestion, IsAWarningWithRepairFirstTiedToThePopup)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    juce::Component popup;
    const auto options = marlume::ui::presetFolderRepairQuestionOptions (&popup, "message");

    EXPECT_EQ (options.getIconType(), juce::MessageBoxIconType::WarningIcon);
    EXPECT_EQ (options.getTitle(), "Restore Preset Folder Access");
    EXPECT_EQ (options.getMessage(), "message");
    ASSERT_EQ (options.getNumButtons(), 2);
    EXPECT_EQ (options.getButtonText (0), "Repair & Save");
    EXPECT_EQ (options.getButtonText (1), "Cancel");
    EXPECT_EQ (options.getAssociatedComponent(), &popup);
}

// JUCE 7 answers a two-button box with OK/Cancel codes; the handler must
// still read 0 for "Repair & Save" and 1 for "Cancel".
TEST (PresetFolderRepairQuestion, AnswersWithTheIndexOfTheClickedButton)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty() || !internWindowManagerAtoms())
        GTEST_SKIP() << "needs a display (xvfb-run)";

    const juce::ScopedJuceInitialiser_GUI gui;

    for (const auto& [text, index] : {std::pair{"Repair & Save", 0}, std::pair{"Cancel", 1}})
    {
        std::optional<int> answer;
        marlume::ui::showPresetFolderRepairQuestion (nullptr, PresetFolderRepairOffer::questionMessage (false),
                                                     [&] (int button)
                                                     { answer = button; });

        auto* window = openQuestion();
        ASSERT_NE (window, nullptr);
        auto* button = buttonNamed (*window, text);
        ASSERT_NE (button, nullptr) << text;
        button->triggerClick();

        ASSERT_TRUE (marlume::test::pumpMessagesUntil ([&]
                                                       { return answer.has_value(); },
                                                       5000))
            << text;
        EXPECT_EQ (*answer, index) << text;
    }
}

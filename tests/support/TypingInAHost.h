#pragma once

#include "plugin/PluginProcessor.h"
#include "support/ForeignHostWindow.h"
#include "ui/PluginEditor.h"
#include "ui/controls/NumericParameterInput.h"
#include "ui/presets/PresetBrowserPopup.h"
#include "ui/sections/ModMatrixControl.h"

#include <gtest/gtest.h>

namespace marlume::test
{
/**
    Either edition's editor embedded in a host's window as a VST3 host on
    Linux embeds it (the editor's window a child of the host's), driven
    with real presses and keys: the host's window manager and focus window
    take their part in every click, as in Ardour. Each text field is
    reached the way a user reaches it, first after the focus was in another
    of the host's windows, and typed into.
*/
class TypingInAHost
{
public:
    explicit TypingInAHost (MARLUMEAudioProcessor& processorToUse) : processor (processorToUse) {}

    void run()
    {
        ASSERT_TRUE (host.isReady()) << "no XTest on the display";
        ASSERT_TRUE (elsewhere.isReady());

        std::unique_ptr<MARLUMEAudioProcessorEditor> editor (dynamic_cast<MARLUMEAudioProcessorEditor*> (processor.createEditor()));
        ASSERT_NE (editor, nullptr);
        // As JUCE's VST3 wrapper puts it in the host's window: inside a
        // component of its own that takes no keyboard focus and comes to the
        // front on a click.
        juce::Component wrapper;
        wrapper.setOpaque (true);
        wrapper.setBroughtToFrontOnMouseClick (true);
        wrapper.addAndMakeVisible (*editor);
        editor->setTopLeftPosition (0, 0);
        wrapper.setSize (editor->getWidth(), editor->getHeight());
        wrapper.addToDesktop (0, host.getEmbeddingWindow());
        wrapper.setVisible (true);
        ASSERT_TRUE (host.waitFor ([&] { return editor->isShowing() && editor->getPeer() != nullptr; }));
        host.settle (300);

        auto focusElsewhere = [&]
        {
            elsewhere.click (elsewhere.getScreenCentre());
            host.waitFor ([&] { return ! editor->hasKeyboardFocus (true); }, 2000);
        };
        auto typeInto = [&] (juce::TextEditor& field, const juce::String& text, const char* what)
        {
            const auto before = field.getText();
            host.type (text);
            host.waitFor ([&] { return field.getText() == before + text; }, 1500);
            EXPECT_EQ (field.getText(), before + text) << what << ": the typed keys did not reach the field";
        };

        // The preset library: opened by a click on the bar's name, its search
        // field clicked after the focus was in another window.
        focusElsewhere();
        host.click (host.screenCentreOf (editor->getPresetBar().nameButton));
        auto& library = *editor->getPresetBrowserPopup();
        // The library's first opening scans the preset folders, which takes
        // a while on a busy machine.
        ASSERT_TRUE (host.waitFor ([&] { return library.isShowing(); }, 15000));
        focusElsewhere();
        host.click (host.screenPointOf (library.searchEditor, { 60, library.searchEditor.getHeight() / 2 }));
        typeInto (library.searchEditor, "zq", "the preset library's search field");
        library.searchEditor.setText ({}, true);

        // Straight from one field to the next: the window manager refocuses
        // the host's window on the press.
        host.click (host.screenPointOf (library.nameEditor, { library.nameEditor.getWidth() - 6, library.nameEditor.getHeight() / 2 }));
        host.pressKey (0xff57); // End
        const auto name = juce::String ("typed ") + juce::String (juce::Random::getSystemRandom().nextInt (1000000));
        // Replaces what the field held, by keys.
        for (int i = 0; i < 64; ++i)
            host.pressKey (0xff08); // BackSpace
        typeInto (library.nameEditor, name, "the preset library's name field");
        host.pressKey (0xff0d); // Return saves
        EXPECT_TRUE (host.waitFor ([&] { return findPresetFile (name).existsAsFile(); }, 3000))
            << "no preset file named \"" << name << "\" under " << processor.getPresetOperations().getUserPresetDirectory().getFullPathName();

        host.click (host.screenCentreOf (library.closeButton));
        ASSERT_TRUE (host.waitFor ([&] { return ! library.isVisible(); }, 2000));

        // The MATRIX page's search field.
        focusElsewhere();
        host.click (host.screenCentreOf (editor->getPageButton (3)));
        auto& matrix = *editor->getModMatrix();
        ASSERT_TRUE (host.waitFor ([&] { return matrix.isShowing(); }, 10000));
        focusElsewhere();
        auto& search = matrix.getSearchEditor();
        host.click (host.screenPointOf (search, { 40, search.getHeight() / 2 }));
        typeInto (search, "cut", "the MATRIX page's search field");

        // A macro's name, edited after a double-click on it (the synthesiser
        // shows the macros on SYNTH, the effect edition on FX RACK).
        auto& macroPage = editor->getPageButton (0).isVisible() ? editor->getPageButton (0) : editor->getPageButton (2);
        host.click (host.screenCentreOf (macroPage));
        host.settle (200);
        ASSERT_FALSE (editor->getMacroControls().empty());
        auto& macro = *editor->getMacroControls().front();
        auto& label = macro.getNameLabel();
        if (label.isShowing())
        {
            focusElsewhere();
            host.click (host.screenCentreOf (label), 2);
            ASSERT_TRUE (host.waitFor ([&] { return label.getCurrentTextEditor() != nullptr; })) << "no editor on the macro's name";
            auto& field = *label.getCurrentTextEditor();
            field.setText ({}, false);
            typeInto (field, "wobble", "a macro's name");
            host.pressKey (0xff0d);
            EXPECT_TRUE (host.waitFor ([&] { return editor->getMacroName (0) == "wobble"; }, 2000)) << "the typed macro name was not kept";
        }
        else
        {
            ADD_FAILURE() << "the first macro's name is not on its page";
        }

        // A knob's value typed in: a shift-click opens the value field,
        // which takes the focus itself.
        auto* knob = firstShowing (editor->getKnobs());
        ASSERT_NE (knob, nullptr) << "no knob on the page";
        focusElsewhere();
        host.click (host.screenCentreOf (knob->getSlider()), 1, 0xffe1); // Shift_L held
        marlume::ui::NumericParameterInput* input = nullptr;
        ASSERT_TRUE (host.waitFor ([&] { return (input = findShowing<marlume::ui::NumericParameterInput> (*editor)) != nullptr; }))
            << "a shift-click on a knob opened no value field";
        host.settle (100);
        typeOver (input->getEditor(), "42", "a knob's value field");
        host.pressKey (0xff1b); // Escape
        host.settle (150);

        // The popup editors reached by their tools: every field they show.
        const auto tools = editor->getExpansionToolButtons();
        for (auto [tool, popup] : { std::pair<juce::Component*, std::function<juce::Component*()>> (
                                        tools[2], [&] { return (juce::Component*) editor->getPresetAuthoringEditor(); }),
                                    std::pair<juce::Component*, std::function<juce::Component*()>> (
                                        tools[0], [&] { return (juce::Component*) editor->getPerformanceSourceEditor(); }) })
        {
            if (tool == nullptr || ! tool->isShowing())
                continue;
            focusElsewhere();
            host.click (host.screenCentreOf (*tool));
            ASSERT_TRUE (host.waitFor ([&] { return popup() != nullptr && popup()->isShowing(); })) << tool->getName();
            auto fields = showingTextFields (*popup());
            // The variation panel shows its seed and name; the performance
            // sources show a field only for a random source.
            if (tool == tools[2])
                EXPECT_FALSE (fields.empty()) << tool->getName();
            for (auto* field : fields)
            {
                focusElsewhere();
                host.click (host.screenCentreOf (*field));
                typeOver (*field, "4242", (tool->getName() + ": " + field->getName()).toRawUTF8());
            }
            // Escape stays with the field that has the focus; the popup is put away.
            if (auto* popupHost = editor->getExpansionEditorHost())
                popupHost->setVisible (false);
            host.settle (100);
        }

        editor.reset();
        host.settle (100);
    }

private:
    /** Selects all by keys (Ctrl+A), types, and expects the field to hold what was typed. */
    void typeOver (juce::TextEditor& field, const juce::String& text, const char* what)
    {
        host.pressKey ('a', true);
        host.type (text);
        host.waitFor ([&] { return field.getText() == text; }, 1500);
        EXPECT_EQ (field.getText(), text) << what << ": the typed keys did not reach the field";
    }

    template <typename Control>
    static Control* firstShowing (const std::vector<std::unique_ptr<Control>>& controls)
    {
        for (auto& control : controls)
            if (control != nullptr && control->isShowing())
                return control.get();
        return nullptr;
    }

    template <typename Type>
    static Type* findShowing (juce::Component& root)
    {
        for (auto* child : root.getChildren())
        {
            if (auto* found = dynamic_cast<Type*> (child); found != nullptr && found->isShowing())
                return found;
            if (auto* deeper = findShowing<Type> (*child))
                return deeper;
        }
        return nullptr;
    }

    /** The text fields a user can type into: shown, enabled and not read-only. */
    static std::vector<juce::TextEditor*> showingTextFields (juce::Component& root)
    {
        std::vector<juce::TextEditor*> fields;
        std::function<void (juce::Component&)> visit = [&] (juce::Component& component)
        {
            for (auto* child : component.getChildren())
            {
                if (auto* field = dynamic_cast<juce::TextEditor*> (child))
                {
                    if (field->isShowing() && field->isEnabled() && ! field->isReadOnly())
                        fields.push_back (field);
                    continue;
                }
                visit (*child);
            }
        };
        visit (root);
        return fields;
    }

    juce::File findPresetFile (const juce::String& name) const
    {
        for (const auto& entry : juce::RangedDirectoryIterator (processor.getPresetOperations().getUserPresetDirectory(), true, "*",
                                                                juce::File::findFiles))
            if (entry.getFile().getFileNameWithoutExtension() == name)
                return entry.getFile();
        return {};
    }

    MARLUMEAudioProcessor& processor;
    ForeignHostWindow host { { 20, 20, 1200, 780 }, "Host: editor" };
    ForeignHostWindow elsewhere { { 1400, 100, 240, 160 }, "Host: mixer" };
};
} // namespace marlume::test

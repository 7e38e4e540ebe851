/*
 * Shows a slider's value as editable text in a call-out and turns the typed text back into a
 * value. makeDisplayText picks the text and thereby its unit, and parse chooses its rules by the
 * ending of that same text, so a new display unit needs a matching branch in parse. commit joins
 * the two: it leaves the box open on refused text, and otherwise clamps the value, writes it and
 * closes. Properties and callbacks on the slider can replace the general formatting and reading.
 */
#include "ui/controls/NumericParameterInput.h"

#include "ui/controls/ParameterValueText.h"
#include "ui/controls/WheelSafeSlider.h"
#include "ui/look/MarlumeFonts.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

namespace marlume::ui
{
namespace
{
// A leading decimal number (sign, digits, point, exponent); the count of
// characters read, 0 when there is none.
int readLeadingNumber (const juce::String& text, double& value)
{
    // Scans bytes, which is enough because all accepted characters are ASCII; the byte count is
    // turned into characters at the end.
    const auto utf8 = text.toStdString();
    std::size_t i = 0;
    const auto digitAt = [&utf8] (std::size_t at) { return at < utf8.size() && utf8[at] >= '0' && utf8[at] <= '9'; };

    if (i < utf8.size() && (utf8[i] == '+' || utf8[i] == '-'))
        ++i;
    std::size_t digits = 0;
    while (digitAt (i)) { ++i; ++digits; }
    if (i < utf8.size() && utf8[i] == '.')
    {
        ++i;
        while (digitAt (i)) { ++i; ++digits; }
    }
    // Digits on either side of the point will do, so ".5" and "5." are numbers but "." is not.
    if (digits == 0)
        return 0;
    if (i < utf8.size() && (utf8[i] == 'e' || utf8[i] == 'E'))
    {
        auto j = i + 1;
        if (j < utf8.size() && (utf8[j] == '+' || utf8[j] == '-'))
            ++j;
        // The exponent counts only with a digit after it. "2e3" is read whole, while "2e" gives 2
        // and leaves "e" to be judged as a unit.
        if (digitAt (j))
        {
            while (digitAt (j))
                ++j;
            i = j;
        }
    }
    // strtod sees only the checked part, so its other forms such as "inf" or hexadecimal never get
    // through.
    value = std::strtod (utf8.substr (0, i).c_str(), nullptr);
    return juce::String::fromUTF8 (utf8.data(), (int) i).length();
}

// Tells whether the slider's own value is in milliseconds. The ids are matched as well, so the
// answer does not depend on the unit property alone.
bool isMillisecondParameter (const juce::String& id, const juce::String& unit)
{
    return unit == "ms" || id == "glide_time" || id.contains ("_delay_free_time_") || id.contains ("_ping_pong_time")
        || id.contains ("_reverb_pre_delay");
}
} // namespace

NumericParameterInput::NumericParameterInput (juce::Slider& target) : slider (&target)
{
    setName ("Parameter value entry");
    setSize (182, 68);

    auto name = target.getProperties().getWithDefault ("numericParameterName", target.getName()).toString();
    nameLabel.setText (name, juce::dontSendNotification);
    nameLabel.setFont (MarlumeFonts::makeFont (MarlumeFonts::interMediumTypeface(), 11.0f));
    nameLabel.setColour (juce::Label::textColourId, juce::Colour (0xff30342f));
    nameLabel.setBorderSize ({});
    addAndMakeVisible (nameLabel);

    choices = target.getProperties().getWithDefault ("numericParameterChoices", {});
    displayText = makeDisplayText (target);

    editor.setMultiLine (false);
    editor.setFont (MarlumeFonts::interRegular (13.0f));
    editor.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xffe4e6df));
    editor.setColour (juce::TextEditor::textColourId, juce::Colour (0xff202520));
    editor.setColour (juce::TextEditor::outlineColourId, juce::Colour (0xffa1a99d));
    editor.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (0xffbe7336));
    editor.setText (displayText, false);
    editor.onReturnKey = [this] { commit(); };
    editor.onEscapeKey = [this] { dismiss(); };
    addAndMakeVisible (editor);

    // Focus can only be taken once the box is on screen, which it is not during construction. The
    // safe pointer covers a box deleted before the timer fires.
    juce::Component::SafePointer<NumericParameterInput> safeThis (this);
    juce::Timer::callAfterDelay (1, [safeThis] {
        if (safeThis != nullptr && safeThis->isShowing())
        {
            safeThis->editor.grabKeyboardFocus();
            safeThis->editor.selectAll();
        }
    });
}

void NumericParameterInput::launch (juce::Slider& target)
{
    auto content = std::make_unique<NumericParameterInput> (target);
    if (auto* editorWindow = target.findParentComponentOfClass<juce::AudioProcessorEditor>())
    {
        // Inside an editor the call-out becomes its child and needs the area in the editor's
        // coordinates; without a parent it needs screen coordinates.
        const auto area = editorWindow->getLocalArea (&target, target.getLocalBounds());
        juce::CallOutBox::launchAsynchronously (std::move (content), area, editorWindow);
    }
    else
    {
        juce::CallOutBox::launchAsynchronously (std::move (content), target.getScreenBounds(), nullptr);
    }
}

juce::String NumericParameterInput::makeDisplayText (juce::Slider& target)
{
    const auto value = target.getValue();
    const auto& properties = target.getProperties();
    const auto unit = properties.getWithDefault ("numericParameterUnit", {}).toString();
    const auto hasChoices = properties.getWithDefault ("numericParameterChoices", {}).isArray();

    // Later choices override earlier ones: general format, the slider's own formatter, choice name
    // or unit, then pan as a percentage.
    auto text = ParameterValueText::format (target.getName(), target);
    if (auto* wheelSafe = dynamic_cast<WheelSafeSlider*> (&target); wheelSafe != nullptr && wheelSafe->numericDisplayFormatter)
        text = wheelSafe->numericDisplayFormatter (value);

    if (hasChoices)
        text = target.getTextFromValue (value);
    else if (unit == "Hz")
        text = ParameterValueText::fixed (value, 4) + " Hz";
    else if (unit == "dB")
        text = ParameterValueText::formatSigned (value, 1, "dB");

    if (target.getName().contains ("_pan"))
        text = ParameterValueText::fixed (value * 100.0, 1) + "%";

    // Return on unchanged text should be readable, so text that does not start with a number, such
    // as a word from a formatter, is replaced by the bare value. Choice names are exempt because
    // parse matches them by name.
    double ignored = 0.0;
    if (! hasChoices && readLeadingNumber (text.trimStart(), ignored) == 0)
        text = ParameterValueText::fixed (value, 4);
    return text;
}

std::optional<double> NumericParameterInput::parse (juce::Slider& target, const juce::String& typed, const juce::String& shown)
{
    const auto text = typed.trim();
    const auto id = target.getName();

    // A slider with its own parser never falls through to the general rules: a failed or
    // non-finite result is a refusal.
    if (auto* wheelSafe = dynamic_cast<WheelSafeSlider*> (&target); wheelSafe != nullptr && wheelSafe->numericValueParser)
    {
        double result = 0.0;
        if (wheelSafe->numericValueParser (text, target.getValue(), result) && std::isfinite (result))
            return result;
        return std::nullopt;
    }

    const auto choiceList = target.getProperties().getWithDefault ("numericParameterChoices", {});
    if (const auto* array = choiceList.getArray())
    {
        // The value is the position in the list; the first match wins and case is ignored.
        for (int i = 0; i < array->size(); ++i)
            if ((*array)[i].toString().equalsIgnoreCase (text))
                return (double) i;
        return std::nullopt;
    }

    double v = 0.0;
    const auto consumed = readLeadingNumber (text, v);
    // Catches numbers too large for a double, such as "1e999", which strtod returns as infinity.
    if (consumed == 0 || ! std::isfinite (v))
        return std::nullopt;

    const auto rest = text.substring (consumed).trim().toLowerCase();
    const auto unit = target.getProperties().getWithDefault ("numericParameterUnit", {}).toString().toLowerCase();
    std::optional<double> result;

    if (shown.endsWith ("%"))
    {
        if (rest.isNotEmpty() && rest != "%")
            return std::nullopt;
        // For the master volume the percentage is a share of slider travel. Elsewhere a range
        // within -1..2 is taken as a fraction, so 50 becomes 0.5, while a wider range takes 50 as
        // it stands.
        if (id == "master_volume")
            result = target.proportionOfLengthToValue (juce::jlimit (0.0, 1.0, v / 100.0));
        else if (target.getMinimum() >= -1.0 && target.getMaximum() <= 2.0)
            result = v / 100.0;
        else
            result = v;
    }
    else if (shown.endsWithIgnoreCase ("Hz"))
    {
        if (rest == "khz")
            result = v * 1000.0;
        else if (rest.isEmpty() || rest == "hz")
            result = v;
        else
            return std::nullopt;
    }
    else if (shown.endsWith (" ms") || shown.endsWith (" s"))
    {
        if (rest.isNotEmpty() && rest != "ms" && rest != "s")
            return std::nullopt;
        // A bare number takes the unit on show. With "0.35 s" shown, "2" means two seconds and is
        // stored as 2000 if the parameter counts in milliseconds; "350 ms" becomes 0.35 if it
        // counts in seconds.
        const auto typedSeconds = rest == "s" || (rest.isEmpty() && ! shown.endsWith (" ms"));
        const auto parameterMilliseconds = isMillisecondParameter (id, unit);
        if (typedSeconds && parameterMilliseconds)
            v *= 1000.0;
        else if (! typedSeconds && ! parameterMilliseconds)
            v /= 1000.0;
        result = v;
    }
    else
    {
        if (rest.isNotEmpty())
        {
            const auto expected = unit.isNotEmpty() ? unit : shown.fromLastOccurrenceOf (" ", false, false).toLowerCase();
            if (rest != expected)
                return std::nullopt;
        }
        result = v;
    }

    // Unit conversion can overflow a finite number, as "1e308 khz" does, and that is refused too.
    if (result.has_value() && std::isfinite (*result))
        return result;
    return std::nullopt;
}

bool NumericParameterInput::commit()
{
    if (slider == nullptr)
        return false;

    // Reads against the text the box opened with, so the unit rules stay the same even if the
    // slider has moved since.
    const auto value = parse (*slider, editor.getText(), displayText);
    if (! value.has_value())
    {
        // Only the focused outline is recoloured, so the editor must hold the focus for the
        // refusal to show.
        editor.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (refusedOutlineColour));
        editor.grabKeyboardFocus();
        editor.repaint();
        return false;
    }

    {
        // The scope ends the drag notification before the box closes, and the synchronous update
        // keeps the change inside it. parse does not limit the value, so the clamp happens here.
        const juce::Slider::ScopedDragNotification gesture (*slider);
        slider->setValue (juce::jlimit (slider->getMinimum(), slider->getMaximum(), *value), juce::sendNotificationSync);
    }
    dismiss();
    return true;
}

void NumericParameterInput::dismiss()
{
    // The call-out only posts its dismissal, so this component still exists when commit returns.
    if (auto* box = findParentComponentOfClass<juce::CallOutBox>())
        box->dismiss();
}

void NumericParameterInput::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xffccd0c7));
}

void NumericParameterInput::resized()
{
    nameLabel.setBounds (10, 6, getWidth() - 20, 17);
    editor.setBounds (10, 28, getWidth() - 20, 28);
}
} // namespace marlume::ui

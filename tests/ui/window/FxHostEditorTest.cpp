// The built "MARLUME FX.vst3" opened by JUCE's own VST3 host, editor
// included, on a display with a window manager: the window opens at its
// design size and closes, and while it is up with its timer running an audio thread plays
// blocks of random sizes, input and notes through the bundle. JUCE's VST3
// plumbing on both sides of the bundle locks and allocates around every
// block (the host's event lists, the wrapper's callback lock), so the
// edition's own processing is counted in process, where nothing stands
// between the count and processBlock (tests/editions/effect/window).
// A host thread's write of a card's bypass, and of the output volume (its
// knob and readout), shows on the window and goes again; what the window
// shows is read back from the screen.

#include "fx/FxRackState.h"
#include "plugin/PluginProcessor.h"
#include "plugin/ProjectStateContainer.h"
#include "support/ScopedPresetFolders.h" // HOME in a scratch folder for the whole process

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>

#include <atomic>
#include <thread>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
constexpr int maximumBlock = 512;

/** Pictures of a screen area, through the X library the process already uses. */
class ScreenReader
{
public:
    ScreenReader()
    {
        library = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return;
        openDisplay = reinterpret_cast<decltype (openDisplay)> (dlsym (library, "XOpenDisplay"));
        closeDisplay = reinterpret_cast<decltype (closeDisplay)> (dlsym (library, "XCloseDisplay"));
        rootWindow = reinterpret_cast<decltype (rootWindow)> (dlsym (library, "XDefaultRootWindow"));
        getImage = reinterpret_cast<decltype (getImage)> (dlsym (library, "XGetImage"));
        sync = reinterpret_cast<decltype (sync)> (dlsym (library, "XSync"));
        if (openDisplay != nullptr)
            display = openDisplay (nullptr);
    }

    ~ScreenReader()
    {
        if (display != nullptr)
            closeDisplay (display);
        if (library != nullptr)
            dlclose (library);
    }

    bool isReady() const noexcept { return display != nullptr && getImage != nullptr && rootWindow != nullptr && sync != nullptr; }

    juce::Image grab (juce::Rectangle<int> area)
    {
        juce::Image picture (juce::Image::RGB, area.getWidth(), area.getHeight(), true);
        sync (display, False);
        auto* image = getImage (display, rootWindow (display), area.getX(), area.getY(), (unsigned) area.getWidth(),
                                (unsigned) area.getHeight(), AllPlanes, ZPixmap);
        if (image == nullptr)
            return {};
        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
                picture.setPixelAt (x, y, juce::Colour ((juce::uint32) (XGetPixel (image, x, y) | 0xff000000u)));
        XDestroyImage (image);
        return picture;
    }

private:
    void* library = nullptr;
    Display* (*openDisplay) (const char*) = nullptr;
    int (*closeDisplay) (Display*) = nullptr;
    Window (*rootWindow) (Display*) = nullptr;
    XImage* (*getImage) (Display*, Drawable, int, int, unsigned, unsigned, unsigned long, int) = nullptr;
    int (*sync) (Display*, Bool) = nullptr;
    Display* display = nullptr;
};

/** Pixels whose colour differs by more than a little in any channel. */
int changedPixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return a.getWidth() * a.getHeight();
    int changed = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            if (std::abs (p.getRed() - q.getRed()) > 8 || std::abs (p.getGreen() - q.getGreen()) > 8 || std::abs (p.getBlue() - q.getBlue()) > 8)
                ++changed;
        }
    return changed;
}

std::unique_ptr<juce::AudioPluginInstance> createFxInstance()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, MARLUME_TEST_FX_VST3_BUNDLE);
    if (found.isEmpty())
        return {};
    juce::String error;
    auto instance = format.createInstanceFromDescription (*found.getFirst(), 48000.0, maximumBlock, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    return instance;
}

/** Restores the instance's own state with an algorithmic reverb in slot 1,
    as a host restores a session. JUCE's host keeps the plug-in's state as
    the base64 text of an "IComponent" element. */
juce::Result restoreWithAReverb (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock hostState, own, xmlBlock;
    std::vector<juce::MemoryBlock> chunks;
    instance.getStateInformation (hostState);
    const auto head = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    auto* component = head != nullptr ? head->getChildByName ("IComponent") : nullptr;
    if (component == nullptr || ! own.fromBase64Encoding (component->getAllSubText()))
        return juce::Result::fail ("no plug-in state in the host's");
    if (! marlume::presets::ProjectStateContainer::read (own.getData(), (int) own.getSize(), xmlBlock, chunks))
        return juce::Result::fail ("no state container (" + juce::String ((int) own.getSize()) + " bytes)");
    const auto xml = juce::AudioProcessor::getXmlFromBinary (xmlBlock.getData(), (int) xmlBlock.getSize());
    if (xml == nullptr)
        return juce::Result::fail ("no XML in the container");
    auto tree = juce::ValueTree::fromXml (*xml);
    if (! marlume::fx::FxRackState::assignEffect (tree, 1, "algorithmic_reverb", 0, 0, nullptr).isValid())
        return juce::Result::fail ("no reverb could be placed in " + tree.getType().toString());
    xmlBlock.reset();
    juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), xmlBlock);
    marlume::presets::ProjectStateContainer::write (xmlBlock, chunks, own);
    component->deleteAllTextElements();
    component->addTextElement (own.toBase64Encoding());
    hostState.reset();
    juce::AudioProcessor::copyXmlToBinary (*head, hostState);
    instance.setStateInformation (hostState.getData(), (int) hostState.getSize());
    return juce::Result::ok();
}

void pump (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
}

/** Runs the window for up to two seconds until at least `atLeast` pixels of
    `area` differ from `reference`. */
bool pictureChangesFrom (ScreenReader& screen, juce::Rectangle<int> area, const juce::Image& reference, int atLeast)
{
    for (int i = 0; i < 100; ++i)
    {
        pump (20);
        if (changedPixels (reference, screen.grab (area)) >= atLeast)
            return true;
    }
    return false;
}

/** Runs the window for up to two seconds until `area` looks like `reference` again. */
bool pictureReturnsTo (ScreenReader& screen, juce::Rectangle<int> area, const juce::Image& reference)
{
    for (int i = 0; i < 100; ++i)
    {
        pump (20);
        if (changedPixels (reference, screen.grab (area)) < 200)
            return true;
    }
    return false;
}

/** The instance's window at (20, 20) on the display, run until it has drawn. */
std::unique_ptr<juce::AudioProcessorEditor> openOnScreen (juce::AudioPluginInstance& instance)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (instance.createEditorIfNeeded());
    if (editor == nullptr)
        return editor;
    editor->setTopLeftPosition (20, 20);
    editor->setVisible (true);
    editor->addToDesktop (0);
    pump (1500);
    return editor;
}

/** The hosted parameter of that name. */
juce::AudioProcessorParameter* hostedParameter (juce::AudioPluginInstance& instance, const juce::String& name)
{
    for (auto* parameter : instance.getParameters())
        if (parameter->getName (128) == name)
            return parameter;
    return nullptr;
}

/** The name the plug-in gives a rack parameter (the editions name the rack's alike). */
juce::String rackParameterName (const juce::String& parameterId)
{
    MARLUMEAudioProcessor reference;
    return reference.getParameterState().getParameter (parameterId)->getName (128);
}
} // namespace

class FxHostEditor : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
};

TEST_F (FxHostEditor, TheEditorOpensAtItsDesignSizeAndClosesWhileTheBundlePlays)
{
    ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "no display";
    auto instance = createFxInstance();
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (instance->hasEditor());
    instance->prepareToPlay (48000.0, maximumBlock);

    // Everything the audio thread touches exists before it starts.
    juce::AudioBuffer<float> storage (2, maximumBlock);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);

    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->setVisible (true);
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        EXPECT_EQ (editor->getWidth(), 1160);
        EXPECT_EQ (editor->getHeight(), 742);
        EXPECT_TRUE (editor->isShowing());

        std::atomic<bool> done { false };
        int blocks = 0;
        bool finite = true;
        std::thread audio ([&] {
            juce::Random random (63);
            for (; blocks < 1500; ++blocks)
            {
                const auto size = 1 + random.nextInt (maximumBlock);
                juce::AudioBuffer<float> buffer (storage.getArrayOfWritePointers(), 2, size);
                for (int channel = 0; channel < 2; ++channel)
                    for (int i = 0; i < size; ++i)
                        buffer.setSample (channel, i, 0.8f * (random.nextFloat() * 2.0f - 1.0f));
                midi.clear();
                if (random.nextInt (6) == 0)
                    midi.addEvent (juce::MidiMessage::noteOn (1, 36 + random.nextInt (48), (juce::uint8) (1 + random.nextInt (127))),
                                   random.nextInt (size));
                if (random.nextInt (6) == 0)
                    midi.addEvent (juce::MidiMessage::noteOff (1, 36 + random.nextInt (48)), random.nextInt (size));

                instance->processBlock (buffer, midi);
                for (int channel = 0; channel < 2; ++channel)
                    for (int i = 0; i < size; ++i)
                        finite = finite && std::isfinite (buffer.getSample (channel, i));
                // Blocks arrive about as often as a host's would: the
                // window's timer runs between them.
                if (blocks % 16 == 0)
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
            done = true;
        });
        while (! done)
        {
            while (juce::dispatchNextMessageOnSystemQueue (true))
            {
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        audio.join();

        EXPECT_EQ (blocks, 1500);
        EXPECT_TRUE (finite);
        EXPECT_TRUE (editor->isShowing());
    }

    EXPECT_EQ (instance->getActiveEditor(), nullptr) << "the window closed";
    instance->releaseResources();
}

TEST_F (FxHostEditor, ABypassAndTheOutputVolumeWrittenOnAHostThreadShowOnTheWindowAndGoAgain)
{
    ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "no display";
    ScreenReader screen;
    ASSERT_TRUE (screen.isReady()) << "no X library or display";

    auto instance = createFxInstance();
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (48000.0, maximumBlock);
    const auto restored = restoreWithAReverb (*instance);
    ASSERT_TRUE (restored.wasOk()) << restored.getErrorMessage();

    // The hosted parameter, found by the name the plug-in gives it.
    auto* bypass = hostedParameter (*instance, rackParameterName ("fx_slot_01_reverb_bypass"));
    ASSERT_NE (bypass, nullptr);
    auto* volume = hostedParameter (*instance, "Output Volume"); // "master_volume"
    ASSERT_NE (volume, nullptr);

    // The host's audio thread: blocks carry what the host thread wrote to the plug-in.
    std::atomic<bool> stop { false };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, maximumBlock);
        juce::MidiBuffer midi;
        while (! stop.load())
        {
            buffer.clear();
            instance->processBlock (buffer, midi);
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    });

    {
        const auto editor = openOnScreen (*instance);
        ASSERT_NE (editor, nullptr);
        const auto area = editor->getScreenBounds();
        const auto active = screen.grab (area);
        ASSERT_TRUE (active.isValid());

        // Written on a thread of the host's, not its message thread.
        const auto writeFromHostThread = [] (juce::AudioProcessorParameter& p, float value) {
            std::thread ([&] { p.setValueNotifyingHost (value); }).join();
        };
        // The overlay covers the card: thousands of pixels change.
        writeFromHostThread (*bypass, 1.0f);
        EXPECT_TRUE (pictureChangesFrom (screen, area, active, 5000)) << "the card shows the bypass";
        EXPECT_EQ (bypass->getValue(), 1.0f);

        writeFromHostThread (*bypass, 0.0f);
        EXPECT_TRUE (pictureReturnsTo (screen, area, active)) << "the card shows the effect active again";
        EXPECT_EQ (bypass->getValue(), 0.0f);

        // The volume knob turns and its percentage readout changes: a few hundred pixels.
        const auto start = volume->getValue();
        writeFromHostThread (*volume, start > 0.5f ? 0.05f : 0.95f);
        EXPECT_TRUE (pictureChangesFrom (screen, area, active, 150)) << "the knob and readout follow the host";
        writeFromHostThread (*volume, start);
        EXPECT_TRUE (pictureReturnsTo (screen, area, active)) << "and return with it";
    }

    stop = true;
    audio.join();
    instance->releaseResources();
}

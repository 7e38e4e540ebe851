#pragma once

#include "fx/RackProcessorCreationContext.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace marlume::fx
{
class RackEffectProcessor;
class RackEffectEditor;

/** Browser category of an effect. All is only a browser filter. */
enum class FxCategory : int
{
    All = 0,
    Reverb = 1,
    Delay = 2,
    Modulation = 3,
    MicroGrain = 4,
    Distortion = 5,
    Dynamics = 6,
    Filter = 7,
    Uncategorised = 8
};

/** One parameter of an effect, as the browser and the slot cards list it.
    The id is the effect's own name for the parameter; it is not always the
    suffix of the parameter's host ids, which come from the parameter tables
    and never from here. */
struct FxParameterDescriptor
{
    enum Kind : std::int32_t
    {
        continuous = 0,
        choice = 1,
        toggle = 2
    };

    juce::String id;
    juce::String name;
    juce::String unit;          ///< possibly empty
    std::int32_t kind = continuous;
    bool modulatable = true;    ///< exactly for continuous parameters

    static FxParameterDescriptor makeContinuous (const char* id, const char* name, const char* unit = "")
    {
        return { id, name, unit, continuous, true };
    }

    static FxParameterDescriptor makeChoice (const char* id, const char* name) { return { id, name, {}, choice, false }; }
    static FxParameterDescriptor makeToggle (const char* id, const char* name) { return { id, name, {}, toggle, false }; }
};

using RackProcessorFactory = std::function<std::unique_ptr<RackEffectProcessor> (const RackProcessorCreationContext&)>;
using RackEditorFactory = std::function<std::unique_ptr<RackEffectEditor> (const RackEditorCreationContext&)>;

/** One effect of the registry: its stable id (the slot's stored "type"),
    display name, browser category and description, its parameters in bank
    order, its tail, and the factories of its processor and its editor. An
    effect whose factories are not yet filled is incomplete: the browser, the
    rack engine and state migration pass it over. Descriptors are moved,
    never copied. */
struct FxDescriptor
{
    FxDescriptor() = default;
    FxDescriptor (FxDescriptor&&) = default;
    FxDescriptor& operator= (FxDescriptor&&) = default;
    FxDescriptor (const FxDescriptor&) = delete;
    FxDescriptor& operator= (const FxDescriptor&) = delete;

    juce::String id;
    juce::String name;
    FxCategory category = FxCategory::Uncategorised;
    juce::String description;
    std::vector<FxParameterDescriptor> parameters;
    bool hasTail = false;
    double tailSeconds = 0.0;    ///< the longest tail the effect can produce
    bool browserVisible = false;
    RackProcessorFactory createProcessor;
    RackEditorFactory createEditor;

    /** Has an id, a name and both factories. */
    bool isComplete() const noexcept
    {
        return id.isNotEmpty() && name.isNotEmpty() && createProcessor != nullptr && createEditor != nullptr;
    }

    /** Offered by this build: shown in the browser and complete. */
    bool isOffered() const noexcept { return browserVisible && isComplete(); }
};
} // namespace marlume::fx

#include "plugin/UserWavetableOperations.h"

#include "dsp/EditionEngine.h"
#include "wavetable/UserWavetable.h"
#include "wavetable/authoring/UserBank.h"

#include <algorithm>

namespace marlume::product
{
namespace
{
using wavetable::authoring::UserBank;

const juce::Identifier userWaveBankType{"user_wavetables"};
const juce::Identifier userWaveSelectionType{"oscillator_user_wavetables"};
const std::array<juce::Identifier, 2> userWaveSelectionKeys{juce::Identifier{"osc1"}, juce::Identifier{"osc2"}};
const juce::Identifier versionProperty{"version"};
const juce::Identifier idProperty{"id"};
const juce::Identifier samplesProperty{"samples"};
const juce::Identifier paramType{"PARAM"};
const juce::Identifier valueProperty{"value"};

bool isOscillator (int osc) noexcept
{
    return osc == 0 || osc == 1;
}

juce::Result invalidOscillator()
{
    return juce::Result::fail ("Invalid oscillator.");
}

juce::String parameterId (int osc, const char* suffix)
{
    return juce::String (osc == 0 ? "osc1_" : "osc2_") + suffix;
}

juce::String selectedId (const juce::ValueTree& state, int osc)
{
    return state.getChildWithName (userWaveSelectionType).getProperty (userWaveSelectionKeys[(size_t)osc]).toString();
}

/** The state's selection node, created (empty) and appended when absent. */
juce::ValueTree selectionNode (juce::ValueTree& state, juce::UndoManager* undoManager)
{
    auto selection = state.getChildWithName (userWaveSelectionType);

    if (!selection.isValid())
    {
        selection = juce::ValueTree (userWaveSelectionType);
        state.appendChild (selection, undoManager);
    }

    return selection;
}

/** The state's bank node, created with its version and appended when absent. */
juce::ValueTree bankNode (juce::ValueTree& state, juce::UndoManager* undoManager)
{
    auto bank = state.getChildWithName (userWaveBankType);

    if (!bank.isValid())
    {
        bank = juce::ValueTree (userWaveBankType);
        bank.setProperty (versionProperty, 1, nullptr);
        state.appendChild (bank, undoManager);
    }

    return bank;
}
} // namespace

/** Keeps a parameter gesture from opening an undo transaction of its own
    while an operation writes its transaction. */
class UserWavetableOperations::CompoundEdit
{
public:
    explicit CompoundEdit (std::atomic<bool>& flagToSet)
        : flag (flagToSet)
    {
        flag.store (true);
    }
    ~CompoundEdit() { flag.store (false); }

    CompoundEdit (const CompoundEdit&) = delete;
    CompoundEdit& operator= (const CompoundEdit&) = delete;

private:
    std::atomic<bool>& flag;
};

UserWavetableOperations::UserWavetableOperations (Context contextToUse)
    : context (std::move (contextToUse))
{
}

//==============================================================================
juce::Result UserWavetableOperations::prepare (const juce::ValueTree& state, TablePair& tables) const
{
    juce::ValueTree bankTree, selection;
    int bankNodes = 0, selectionNodes = 0;

    for (const auto& child : state)
    {
        if (child.hasType (userWaveBankType))
        {
            bankTree = child;
            ++bankNodes;
        }
        else if (child.hasType (userWaveSelectionType))
        {
            selection = child;
            ++selectionNodes;
        }
    }

    if (bankNodes > 1 || selectionNodes > 1)
        return juce::Result::fail ("Duplicate user wavetable state.");

    UserBank bank;
    if (auto read = UserBank::fromState (bankTree, bank); read.failed())
        return read;

    if (selection.isValid())
    {
        if (selection.getNumChildren() != 0 || selection.getNumProperties() > 2)
            return juce::Result::fail ("Invalid user wavetable selection state.");

        for (int i = 0; i < selection.getNumProperties(); ++i)
        {
            const auto name = selection.getPropertyName (i);
            if ((name != userWaveSelectionKeys[0] && name != userWaveSelectionKeys[1]) || !selection.getProperty (name).isString())
                return juce::Result::fail ("Invalid user wavetable selection property.");
        }
    }

    TablePair prepared;

    for (int osc = 0; osc < 2; ++osc)
    {
        const auto id = selection.getProperty (userWaveSelectionKeys[(size_t)osc]).toString();
        if (id.isEmpty())
            continue;

        const auto found = std::find_if (bank.documents.begin(), bank.documents.end(),
                                         [&id] (const Document& document)
                                         { return document.id == id; });
        if (found == bank.documents.end())
            return juce::Result::fail ("Selected user wavetable is missing: " + id);

        auto& table = prepared[(size_t)osc];

        // An unchanged Document keeps the table compiled from it.
        for (const auto& slot : context.slots)
            if (slot != nullptr && slot->document == *found)
            {
                table = slot;
                break;
            }

        if (table == nullptr && osc == 1 && prepared[0] != nullptr && prepared[0]->document.id == id)
            table = prepared[0];

        if (table == nullptr)
            if (auto compiled = wavetable::UserWavetable::compile (*found, table); compiled.failed())
                return compiled;
    }

    tables = std::move (prepared);
    return juce::Result::ok();
}

void UserWavetableOperations::commit (TablePair tables)
{
    auto& slots = context.slots;
    const auto unchanged = tables[0] == slots[0] && tables[1] == slots[1];
    slots = std::move (tables);

    for (size_t osc = 0; osc < slots.size(); ++osc)
        context.slotTrees[osc] = slots[osc] != nullptr ? findBankChild (context.parameters.state, slots[osc]->document.id)
                                                       : juce::ValueTree();

    if (!unchanged)
        context.engine.publishUserWavetables (slots[0], slots[1]);
}

juce::Result UserWavetableOperations::publish()
{
    const auto& live = context.parameters.state;
    auto changed = false;

    for (int osc = 0; osc < 2; ++osc)
    {
        const auto id = selectedId (live, osc);
        const auto& slot = context.slots[(size_t)osc];

        changed = changed || findBankChild (live, id) != context.slotTrees[(size_t)osc] || (id.isNotEmpty() && (slot == nullptr || slot->document.id != id));
    }

    auto result = juce::Result::ok();

    if (changed)
    {
        TablePair prepared;
        result = prepare (live, prepared);

        if (result.wasOk())
            commit (std::move (prepared));
    }

    // Collected even when the live state cannot be prepared: retired tables
    // are freed, and a pair the exchange refused is offered again.
    context.engine.collectRetiredUserWavetables();
    return result;
}

std::shared_ptr<const wavetable::UserWavetable> UserWavetableOperations::getTable (int osc) const
{
    return isOscillator (osc) ? context.slots[(size_t)osc] : nullptr;
}

//==============================================================================
juce::Result UserWavetableOperations::apply (int osc, const Document& document)
{
    if (!isOscillator (osc))
        return invalidOscillator();

    if (auto valid = document.validate(); valid.failed())
        return valid;

    // The bank's own limits first: read back from a candidate of nine
    // tables, the bank would only say that it is invalid.
    UserBank bank;
    if (auto read = UserBank::fromState (context.parameters.state.getChildWithName (userWaveBankType), bank); read.failed())
        return read;

    if (auto appended = bank.append (document); appended.failed())
        return appended;

    const auto key = userWaveSelectionKeys[(size_t)osc];
    auto documentTree = document.toState();

    auto candidate = copyUserWavetableState (context.parameters.state);
    bankNode (candidate, nullptr).appendChild (documentTree.createCopy(), nullptr);
    selectionNode (candidate, nullptr).setProperty (key, document.id, nullptr);

    TablePair prepared;
    if (auto result = prepare (candidate, prepared); result.failed())
        return result;

    beginTransaction ("Create user wavetable");
    const CompoundEdit edit (context.compoundEditActive);
    auto live = context.parameters.state;
    auto* undoManager = &context.undoManager;

    bankNode (live, undoManager).appendChild (documentTree, undoManager);
    selectionNode (live, undoManager).setProperty (key, document.id, undoManager);
    selectContinuousOscillatorMode (osc);

    commit (std::move (prepared));
    context.notifyHostOfStateChange();
    return juce::Result::ok();
}

juce::Result UserWavetableOperations::select (int osc, const juce::String& id)
{
    if (!isOscillator (osc))
        return invalidOscillator();

    auto live = context.parameters.state;
    if (selectedId (live, osc) == id)
        return juce::Result::ok();

    const auto key = userWaveSelectionKeys[(size_t)osc];
    auto candidate = copyUserWavetableState (live);
    selectionNode (candidate, nullptr).setProperty (key, id, nullptr);

    TablePair prepared;
    if (auto result = prepare (candidate, prepared); result.failed())
        return result;

    beginTransaction ("Select user wavetable");
    const CompoundEdit edit (context.compoundEditActive);
    auto* undoManager = &context.undoManager;

    selectionNode (live, undoManager).setProperty (key, id, undoManager);

    // Choosing no user table leaves the oscillator's sources as they are.
    if (id.isNotEmpty())
        selectContinuousOscillatorMode (osc);

    commit (std::move (prepared));
    context.notifyHostOfStateChange();
    return juce::Result::ok();
}

juce::Result UserWavetableOperations::remove (const juce::String& id)
{
    auto live = context.parameters.state;
    auto child = findBankChild (live, id);

    if (!child.isValid())
        return juce::Result::fail ("User wavetable was not found.");

    for (int osc = 0; osc < 2; ++osc)
    {
        const auto& slot = context.slots[(size_t)osc];
        if (selectedId (live, osc) == id || (slot != nullptr && slot->document.id == id))
            return juce::Result::fail ("Cannot remove a user wavetable selected by OSC " + juce::String (osc + 1) + ".");
    }

    // The live state as it stands (an undo may have changed it since the last
    // publication), so the tables committed below match what stays.
    TablePair prepared;
    if (auto result = prepare (live, prepared); result.failed())
        return result;

    beginTransaction ("Remove unused user wavetable");
    const CompoundEdit edit (context.compoundEditActive);

    live.getChildWithName (userWaveBankType).removeChild (child, &context.undoManager);

    commit (std::move (prepared));
    context.engine.collectRetiredUserWavetables();
    context.notifyHostOfStateChange();
    return juce::Result::ok();
}

std::vector<UserWavetableOperations::Document> UserWavetableOperations::getDocuments() const
{
    UserBank bank;
    if (UserBank::fromState (context.parameters.state.getChildWithName (userWaveBankType), bank).failed())
        return {};

    return std::move (bank.documents);
}

UserWavetableOperations::BankUsage UserWavetableOperations::getBankUsage() const
{
    const auto bank = context.parameters.state.getChildWithName (userWaveBankType);
    BankUsage usage;
    usage.tables = bank.getNumChildren();

    for (const auto& child : bank)
        if (const auto* block = child.getProperty (samplesProperty).getBinaryData())
            usage.bytes += block->getSize();

    return usage;
}

juce::Result UserWavetableOperations::createAuthoringDocument (int osc, Document& out) const
{
    if (!isOscillator (osc))
        return invalidOscillator();

    if (const auto table = context.slots[(size_t)osc])
    {
        out = table->document;
        return juce::Result::ok();
    }

    const auto rawValue = [this, osc] (const char* suffix, int absent)
    {
        const auto* value = context.parameters.getRawParameterValue (parameterId (osc, suffix));
        return value != nullptr ? juce::roundToInt (value->load()) : absent;
    };

    if (rawValue ("sample_source", 0) != 0)
        return juce::Result::fail ("Sample playback cannot be edited as a wavetable.");

    if (rawValue ("discrete_source", 0) != 0)
        return juce::Result::fail ("Choose a continuous wavetable, or import a new user wavetable.");

    if (! context.copyBuiltInTable)
        return juce::Result::fail ("This edition has no built-in wavetables to edit.");

    return context.copyBuiltInTable (rawValue ("wavetable", 0), out);
}

juce::ValueTree UserWavetableOperations::copyUserWavetableState (const juce::ValueTree& state)
{
    juce::ValueTree copy (state.getType());

    for (const auto& child : state)
        if (child.hasType (userWaveBankType) || child.hasType (userWaveSelectionType))
            copy.appendChild (child.createCopy(), nullptr);

    return copy;
}

//==============================================================================
void UserWavetableOperations::beginTransaction (const juce::String& name)
{
    // Parameter values still waiting to be written into the tree belong to
    // the transaction before this one.
    context.parameters.copyState();
    context.undoManager.beginNewTransaction (name);
}

void UserWavetableOperations::selectContinuousOscillatorMode (int osc)
{
    // Value 0 of both is continuous wavetable playback; the parameter state
    // passes the tree's change on to the parameters.
    for (const auto* suffix : {"discrete_source", "sample_source"})
    {
        const auto id = parameterId (osc, suffix);

        for (auto child : context.parameters.state)
            if (child.hasType (paramType) && child.getProperty (idProperty).toString() == id)
                child.setProperty (valueProperty, 0.0f, &context.undoManager);
    }
}

juce::ValueTree UserWavetableOperations::findBankChild (const juce::ValueTree& state, const juce::String& id)
{
    if (id.isEmpty())
        return {};

    for (const auto& child : state.getChildWithName (userWaveBankType))
        if (child.getProperty (idProperty).toString() == id)
            return child;

    return {};
}
} // namespace marlume::product

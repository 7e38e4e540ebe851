/*
 * Builds the user bank from saved state and enforces its limits. fromState checks the outer node,
 * then sends each child through Document::fromState and append, so loaded tables meet the same id
 * and size rules as newly added ones. append compares the candidate with every stored document
 * before it changes anything.
 */
#include "wavetable/authoring/UserBank.h"

#include "wavetable/authoring/DocumentRules.h"

namespace marlume::wavetable::authoring
{
namespace
{
const juce::Identifier bankType ("user_wavetables");
const juce::Identifier versionProperty ("version");
} // namespace

juce::Result UserBank::fromState (const juce::ValueTree& tree, UserBank& out)
{
    if (!tree.isValid())
    {
        out.documents.clear();
        return juce::Result::ok();
    }

    std::int32_t version = 0;

    if (!tree.hasType (bankType) || tree.getNumProperties() != 1 || !detail::integer (tree.getProperty (versionProperty), version) || version != 1 || tree.getNumChildren() > maxDocuments)
        return juce::Result::fail ("Invalid user wavetable bank.");

    // Filled separately and moved into out only after the last child succeeds, so one bad child
    // rejects the whole bank without disturbing the caller's.
    UserBank bank;

    for (const auto& child : tree)
    {
        Document document;

        if (auto result = Document::fromState (child, document); result.failed())
            return result;

        if (auto result = bank.append (document); result.failed())
            return result;
    }

    out = std::move (bank);
    return juce::Result::ok();
}

juce::Result UserBank::append (const Document& document)
{
    if (auto result = document.validate(); result.failed())
        return result;

    // Starts with the new document's own samples, so the limit applies to the bank as it would
    // become. A total of exactly maxTotalSamples is accepted.
    auto total = document.samples.size();

    for (const auto& existing : documents)
        total += existing.samples.size();

    for (const auto& existing : documents)
        if (existing.id == document.id)
            return juce::Result::fail ("User table already exists; save as a new table.");

    if (documents.size() >= (std::size_t)maxDocuments || total > maxTotalSamples)
        return juce::Result::fail ("User bank exceeds 8 tables or 16 MiB of cycle samples.");

    documents.push_back (document);
    return juce::Result::ok();
}
} // namespace marlume::wavetable::authoring

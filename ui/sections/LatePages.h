#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <vector>

namespace marlume::ui
{
/**
    The pages of a tab panel, each built the first time it is asked for: when
    its tab is selected, or when a caller needs the page itself. A page reads
    its parameters' current values when it is built and follows them from
    then on, so a page nobody has looked at costs nothing when the editor
    opens. The owner's factory makes the page and adds it to the panel;
    `onBuilt` reports each page once, right after it was made, so that lists
    of controls (badges, drops, live arcs) can take its knobs.
    Message thread.
*/
template <typename Page>
class LatePages
{
public:
    using Factory = std::function<std::unique_ptr<Page> (int index)>;

    LatePages (int count, Factory makePage) : factory (std::move (makePage)), pages ((size_t) juce::jmax (1, count)) {}

    int size() const noexcept { return (int) pages.size(); }

    /** Page `index` when it has been built, else null (also out of range). */
    Page* findBuilt (int index) const noexcept
    {
        return index >= 0 && index < size() ? pages[(size_t) index].get() : nullptr;
    }

    /** Page `index` (clamped), built now when it was not yet. */
    Page& get (int index)
    {
        const auto clamped = juce::jlimit (0, size() - 1, index);
        auto& page = pages[(size_t) clamped];

        if (page == nullptr)
        {
            page = factory (clamped);
            jassert (page != nullptr);

            if (onBuilt)
                onBuilt (*page);
        }

        return *page;
    }

    template <typename Function>
    void forEachBuilt (Function&& function) const
    {
        for (const auto& page : pages)
            if (page != nullptr)
                function (*page);
    }

    /** Deletes the built pages (an owner's destructor, before what they use goes). */
    void clear()
    {
        for (auto& page : pages)
            page.reset();
    }

    std::function<void (Page&)> onBuilt;

private:
    Factory factory;
    std::vector<std::unique_ptr<Page>> pages;
};
} // namespace marlume::ui

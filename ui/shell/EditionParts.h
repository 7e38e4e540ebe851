#pragma once

namespace marlume::ui
{
/**
    Members that only one edition's editor creates and whose types the
    shared editor may not name (the synthesiser's analysers, arpeggiator
    displays and wavetable editor). The editor owns them through this base;
    the edition that makes them derives from it, so their destructors, like
    their constructors, are linked only with that edition. Message thread.
*/
class EditionParts
{
public:
    virtual ~EditionParts() = default;
};
} // namespace marlume::ui

#pragma once
// One rule for trees read from outside XML (saved states, preset files). Pure;
// any thread, on a tree no other thread touches.
#include <juce_data_structures/juce_data_structures.h>

#include <set>
#include <utility>
#include <vector>

namespace velmora
{
/** An element may repeat an attribute; the tree then holds the name twice.
    Reading takes the first, but saving writes the last, so a restored state
    would not save as it reads. Only the first of each name is kept. */
inline void keepFirstOfRepeatedProperties (juce::ValueTree tree)
{
    const int numProperties = tree.getNumProperties();
    std::vector<std::pair<juce::Identifier, juce::var>> firsts;
    std::set<juce::String> seen;

    for (int i = 0; i < numProperties; ++i)
    {
        const auto name = tree.getPropertyName (i);
        if (seen.insert (name.toString()).second)
            firsts.emplace_back (name, tree.getProperty (name));
    }

    if ((int) firsts.size() != numProperties)
    {
        tree.removeAllProperties (nullptr);
        for (const auto& [name, value] : firsts)
            tree.setProperty (name, value, nullptr);
    }

    for (auto child : tree)
        keepFirstOfRepeatedProperties (child);
}
} // namespace velmora

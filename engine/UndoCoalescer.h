#pragma once
// Keeps the undo history of the parameter tree bounded under host automation.
//
// Every value the parameter tree writes is recorded in the undo manager, and
// host automation joins the transaction in progress. The framework's undo
// manager merges a change only with the one just before it (same tree, same
// property), so while several parameters are automated their changes
// alternate and the transaction grows by one action per value for as long as
// the automation runs (tens of megabytes an hour).
//
// The coalescer makes every transaction keep at most one record per property:
// the value from before the transaction's first change of it and its latest
// value. Undo and redo of a transaction give exactly what they gave before
// (an editor gesture's undo still restores every value from before the
// gesture, automated ones included); only the intermediate values, which no
// undo or redo ever showed, are no longer stored.
//
// How: it listens to the tree. When a change is about to be recorded into a
// transaction that already holds an action and whose last action is not one
// of its collectors, it first adds an empty collector to that transaction;
// the undo manager then offers the change's own action to the collector
// (its merge with the last action), which takes the change over.
//
// Threads: whichever thread writes the tree (the message thread for the
// tree's own timer, the editor and undo/redo; a host's thread while it saves
// or restores the state), as for the tree itself.
#include <juce_data_structures/juce_data_structures.h>

#include <memory>
#include <vector>

namespace velmora
{
class UndoCoalescer final : private juce::ValueTree::Listener
{
public:
    UndoCoalescer (juce::ValueTree& tree, juce::UndoManager& undoManager);
    ~UndoCoalescer() override;

    /** One property's record in a transaction. */
    struct Change
    {
        juce::ValueTree tree;
        juce::Identifier property;
        bool hadValueBefore = false, hasValueAfter = false;
        juce::var before, after;
    };

    /** The change the tree has just made, until a collector takes it over or
        the tree changes again. Shared with the collectors, which may outlive
        the coalescer in the undo manager. */
    struct Pending
    {
        bool valid = false;
        Change change;
    };

private:
    struct Known
    {
        juce::ValueTree tree;
        juce::Identifier property;
        bool present = false;
        juce::var value;
    };

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override { learnValues(); }
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override { learnValues(); }
    void valueTreeRedirected (juce::ValueTree&) override { learnValues(); }

    /** Takes note of every property of the tree and its children, so that a
        change's value before it is known. */
    void learnValues();
    Known* find (const juce::ValueTree&, const juce::Identifier&);
    bool transactionEndsWithCollector() const;

    juce::ValueTree& tree;
    juce::UndoManager& undoManager;
    std::vector<Known> known;
    std::shared_ptr<Pending> pending = std::make_shared<Pending>();
};
} // namespace velmora

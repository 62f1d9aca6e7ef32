#include "engine/UndoCoalescer.h"

#include <typeinfo>

namespace velmora
{
namespace
{
using Change = UndoCoalescer::Change;
using Pending = UndoCoalescer::Pending;

/** The type of the action the framework's tree records a property change
    with (a private class of the framework), learnt once from a scratch tree:
    a collector takes over only an action of this type. */
const std::type_info& propertyActionType()
{
    static const std::type_info& type = [] () -> const std::type_info&
    {
        juce::UndoManager scratchUndo;
        juce::ValueTree scratch ("scratch");
        scratch.setProperty ("p", 1, &scratchUndo);
        juce::Array<const juce::UndoableAction*> actions;
        scratchUndo.getActionsInCurrentTransaction (actions);
        jassert (actions.size() == 1);
        return typeid (*actions.getFirst());
    }();
    return type;
}

void apply (const Change& c, bool present, const juce::var& value)
{
    auto tree = c.tree;
    if (present)
        tree.setProperty (c.property, value, nullptr);
    else
        tree.removeProperty (c.property, nullptr);
}

/** One transaction's changes from the moment it was added: per property, the
    value before its first change and its latest value. Immutable once in the
    undo manager; taking over a change makes a new collector. */
class Collector final : public juce::UndoableAction
{
public:
    explicit Collector (std::shared_ptr<Pending> p) : pending (std::move (p)) {}

    bool perform() override
    {
        for (const auto& c : changes)
            apply (c, c.hasValueAfter, c.after);
        return true;
    }

    bool undo() override
    {
        for (auto it = changes.rbegin(); it != changes.rend(); ++it)
            apply (*it, it->hadValueBefore, it->before);
        return true;
    }

    int getSizeInUnits() override { return (int) (sizeof (*this) + changes.size() * sizeof (Change)); }

    juce::UndoableAction* createCoalescedAction (juce::UndoableAction* next) override
    {
        // Only the framework's record of the change the tree has just made.
        if (next == nullptr || ! pending->valid || typeid (*next) != propertyActionType())
            return nullptr;

        const auto& change = pending->change;
        if (change.tree.hasProperty (change.property) != change.hasValueAfter
            || (change.hasValueAfter && change.tree[change.property] != change.after))
            return nullptr;

        auto* merged = new Collector (pending);
        merged->changes = changes;
        merged->take (change);
        pending->valid = false;
        return merged;
    }

    static bool is (const juce::UndoableAction* action) { return dynamic_cast<const Collector*> (action) != nullptr; }

private:
    void take (const Change& change)
    {
        for (auto& c : changes)
        {
            if (c.tree == change.tree && c.property == change.property)
            {
                c.hasValueAfter = change.hasValueAfter;
                c.after = change.after;
                return;
            }
        }
        changes.push_back (change);
    }

    std::shared_ptr<Pending> pending;
    std::vector<Change> changes;
};
} // namespace

UndoCoalescer::UndoCoalescer (juce::ValueTree& t, juce::UndoManager& um) : tree (t), undoManager (um)
{
    propertyActionType();
    learnValues();
    tree.addListener (this);
}

UndoCoalescer::~UndoCoalescer()
{
    tree.removeListener (this);
    pending->valid = false;
}

void UndoCoalescer::learnValues()
{
    pending->valid = false;
    known.clear();

    const auto learn = [this] (const juce::ValueTree& t)
    {
        for (int i = 0; i < t.getNumProperties(); ++i)
        {
            const auto name = t.getPropertyName (i);
            known.push_back ({ t, name, true, t[name] });
        }
    };

    learn (tree);
    for (const auto& child : tree)
        learn (child);
}

UndoCoalescer::Known* UndoCoalescer::find (const juce::ValueTree& t, const juce::Identifier& property)
{
    for (auto& k : known)
        if (k.property == property && k.tree == t)
            return &k;
    return nullptr;
}

bool UndoCoalescer::transactionEndsWithCollector() const
{
    juce::Array<const juce::UndoableAction*> actions;
    undoManager.getActionsInCurrentTransaction (actions);
    return Collector::is (actions.getLast());
}

void UndoCoalescer::valueTreePropertyChanged (juce::ValueTree& changed, const juce::Identifier& property)
{
    pending->valid = false;

    const bool present = changed.hasProperty (property);
    const auto value = present ? changed[property] : juce::var();

    auto* k = find (changed, property);
    if (k == nullptr)
    {
        // Its value before is not known (a tree deeper down, or one whose
        // arrival is being announced to the listeners after this one): the
        // framework's own record of it stays as it is. A property of the tree
        // or of a direct child is known from now on.
        if (changed == tree || changed.getParent() == tree)
            known.push_back ({ changed, property, present, value });
        return;
    }

    Change change { changed, property, k->present, present, k->value, value };
    k->present = present;
    k->value = value;

    if (undoManager.isPerformingUndoRedo())
        return;

    pending->change = std::move (change);
    pending->valid = true;

    // A change joining a transaction in progress: make its last action a
    // collector first (never start a transaction: a new one keeps its first
    // action as the framework records it, and gets a collector with its second).
    // (The empty collector changes nothing when added, so the change stays pending.)
    if (undoManager.getNumActionsInCurrentTransaction() > 0 && ! transactionEndsWithCollector())
        undoManager.perform (new Collector (pending));
}
} // namespace velmora

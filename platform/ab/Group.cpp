/*
 * Keeps a group's name and members in memory, with one flag that says whether a save is due. Each
 * method holds the group's mutex while it touches this state, and getters hand out copies. A save
 * takes snapshot(), writes it without holding the group, and reports back through markSaved(),
 * which compares the snapshot with the present state.
 */
#include "ab/Group.h"

#include <algorithm>

namespace ab {

std::shared_ptr<Group> Group::create() {
    auto group = std::make_shared<Group>(Private{}, kInvalidRecordID, std::nullopt, std::vector<std::shared_ptr<Person>>{});
    // Marked as changed from the start, so that a group left empty and unnamed still counts as
    // unsaved.
    group->changed_ = true;
    return group;
}

Group::Group(Private, RecordID id, std::optional<std::string> name, std::vector<std::shared_ptr<Person>> members)
    : id_(id), name_(std::move(name)), members_(std::move(members)) {}

RecordID Group::recordID() const {
    std::lock_guard guard(mutex_);
    return id_;
}

std::optional<std::string> Group::name() const {
    std::lock_guard guard(mutex_);
    return name_;
}

void Group::setName(std::optional<std::string> name) {
    // An empty name becomes none before the comparison, so setting "" on an unnamed group is no
    // change.
    if (name && name->empty()) name.reset();
    std::lock_guard guard(mutex_);
    if (name_ == name) return;
    name_ = std::move(name);
    changed_ = true;
}

std::vector<std::shared_ptr<Person>> Group::members() const {
    std::lock_guard guard(mutex_);
    return members_;
}

bool Group::hasMember(const std::shared_ptr<Person>& person) const {
    std::lock_guard guard(mutex_);
    return std::find(members_.begin(), members_.end(), person) != members_.end();
}

bool Group::addMember(const std::shared_ptr<Person>& person) {
    if (!person) return false;
    std::lock_guard guard(mutex_);
    if (std::find(members_.begin(), members_.end(), person) != members_.end()) return true;
    members_.push_back(person);
    changed_ = true;
    return true;
}

bool Group::removeMember(const std::shared_ptr<Person>& person) {
    std::lock_guard guard(mutex_);
    const auto found = std::find(members_.begin(), members_.end(), person);
    if (found == members_.end()) return false;
    members_.erase(found);
    changed_ = true;
    return true;
}

// Leaves changed_ as it was: dropping a removed person alone gives the group nothing to write.
void Group::forget(const std::shared_ptr<Person>& person) {
    std::lock_guard guard(mutex_);
    std::erase(members_, person);
}

bool Group::hasUnsavedChanges() const {
    std::lock_guard guard(mutex_);
    return changed_;
}

Group::Snapshot Group::snapshot() const {
    std::lock_guard guard(mutex_);
    return Snapshot{id_, name_, members_};
}

void Group::markSaved(RecordID id, const Snapshot& saved) {
    std::lock_guard guard(mutex_);
    id_ = id;
    // Members are compared by pointer and in order. If the snapshot held two people and a third
    // was added during the save, the lists differ and the group stays pending, though it already
    // has its id.
    if (name_ == saved.name && members_ == saved.members) changed_ = false;
}

} // namespace ab

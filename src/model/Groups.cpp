/*
 * Implements channel groups: name checks, the rules for joining a group, and the loading, storing
 * and removing of groups and their members. Each TGroup locks its owner's one mutex rather than a
 * mutex of its own, so a single lock covers the list and every group's members. TGroups works on
 * the groups' fields directly under that lock. Each member holds a Position equal to its index,
 * which Renumber restores after removals. It also holds a NotStored flag, which Store hands to
 * AddGroupDev for members whose row is still to be written.
 */
#include "Groups.h"

#include <algorithm>

#include "core/Cp1250.h"
#include "core/Tr.h"
#include "model/Units.h"
#include "storage/MainDB.h"

namespace quillo {

// Returns an empty string for an acceptable name. The length limit counts decoded characters, not
// UTF-8 bytes.
std::string GroupNameProblem(const std::string& name) {
    if (name.empty()) return tr("A group needs a name.");
    const auto text = DecodeUtf8(name);
    if (!text) return tr("A group name must be UTF-8 text.");
    if (text->size() > kMaxGroupNameLength)
        return trf("A group name has at most %d characters.", static_cast<int>(kMaxGroupNameLength));
    // C0, DEL and C1.
    const bool control = std::any_of(text->begin(), text->end(),
                                     [](char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); });
    if (control) return tr("A group name cannot contain control characters such as line breaks or tabs.");
    return {};
}

TGroupJoin CanJoinGroup(const TGroup* group, const std::vector<TInUnitV4*>& taken, const TInUnitV4& channel) {
    const std::int32_t id = channel.IDLogDev();
    // A channel is repeated when the group holds it or it was taken earlier in the same batch. A
    // null group stands for one not created yet and counts as empty.
    const bool repeated =
        (group && group->HasMember(id)) ||
        std::any_of(taken.begin(), taken.end(), [&](const TInUnitV4* t) { return t->IDLogDev() == id; });
    if (repeated) return TGroupJoin::AlreadyMember;
    // Counts the members plus those already taken. With a maximum of 20, a group of 18 takes two
    // channels and refuses the third as full.
    const std::size_t count = (group ? group->Count() : 0) + taken.size();
    return count < kMaxGroupMembers ? TGroupJoin::Joins : TGroupJoin::GroupFull;
}

// Channels are tried in order, so earlier ones take the remaining room. full counts only refusals
// for lack of room; repeats are dropped uncounted.
std::vector<TInUnitV4*> JoiningChannels(const TGroup* group, const std::vector<TInUnitV4*>& channels,
                                        std::size_t* full) {
    std::vector<TInUnitV4*> taken;
    if (full) *full = 0;
    for (TInUnitV4* channel : channels) {
        const TGroupJoin answer = CanJoinGroup(group, taken, *channel);
        if (answer == TGroupJoin::Joins)
            taken.push_back(channel);
        else if (answer == TGroupJoin::GroupFull && full)
            ++*full;
    }
    return taken;
}

TGroup::TGroup(TGroups& owner, std::int32_t id, std::string name, bool isNew)
    : owner_(owner), id_(id), name_(std::move(name)), new_(isNew) {}

std::string TGroup::Name() const {
    std::lock_guard lock(owner_.mutex_);
    return name_;
}

void TGroup::SetName(const std::string& name) {
    std::lock_guard lock(owner_.mutex_);
    name_ = name;
}

bool TGroup::Active() const {
    std::lock_guard lock(owner_.mutex_);
    return active_;
}

void TGroup::SetActive(bool active) {
    std::lock_guard lock(owner_.mutex_);
    active_ = active;
}

bool TGroup::IsNew() const {
    std::lock_guard lock(owner_.mutex_);
    return new_;
}

int TGroup::LoadMembers() {
    TmainDB* db = owner_.db_;
    if (!db) return -1;
    std::lock_guard lock(owner_.mutex_);
    // A group read from the database is no longer new, so Store updates its row instead of
    // inserting one.
    new_ = false;
    TmainDBCursorPtr cursor = db->OpenGroupDevsCursor(id_);
    std::int32_t idLogDev = 0;
    for (int r = db->FirstGroupDev(cursor, idLogDev); r == 0; r = db->NextGroupDev(cursor, idLogDev)) {
        // Rows of channels that are gone (unknown, or of a deleted device) stay in the table.
        TInUnitV4* channel = owner_.units_.FindInputById(idLogDev, false);
        if (!channel) continue;
        auto m = std::make_unique<TDevGroup>();
        // Positions follow the members' order from zero, as Renumber keeps them.
        m->Position = static_cast<std::int32_t>(members_.size());
        m->Group = this;
        m->NotStored = false;
        m->IDLogDev = idLogDev;
        m->Channel = channel;
        members_.push_back(std::move(m));
    }
    return 0;
}

// stored is true for a membership whose row is already in the database; otherwise Store adds the
// row later.
void TGroup::AddMember(TInUnitV4& channel, bool stored) {
    std::lock_guard lock(owner_.mutex_);
    auto m = std::make_unique<TDevGroup>();
    m->Position = static_cast<std::int32_t>(members_.size());
    m->Group = this;
    m->NotStored = !stored;
    m->IDLogDev = channel.IDLogDev();
    m->Channel = &channel;
    members_.push_back(std::move(m));
}

int TGroup::RemoveMember(const TInUnitV4& channel) {
    std::lock_guard lock(owner_.mutex_);
    TmainDB* db = owner_.db_;
    bool wasStored = false;
    // Every entry for the channel is removed, and wasStored notes whether any of them had a stored
    // row.
    for (auto it = members_.begin(); it != members_.end();) {
        if ((*it)->Channel == &channel) {
            wasStored = wasStored || !(*it)->NotStored;
            if (db) db->DeleteGroupDev(id_, (*it)->IDLogDev);
            it = members_.erase(it);
        } else {
            ++it;
        }
    }
    Renumber();
    // Only a removed stored row needs checking; with none, or with no database, the removal cannot
    // fail.
    if (!wasStored || !db) return 0;
    // The row's deletion reports no failure of its own; a row still there is one.
    TmainDBCursorPtr cursor = db->OpenGroupDevsCursor(id_);
    std::int32_t id = 0;
    for (int r = db->FirstGroupDev(cursor, id); r == 0; r = db->NextGroupDev(cursor, id))
        if (id == channel.IDLogDev()) return -1;
    return 0;
}

void TGroup::Renumber() {
    std::int32_t pos = 0;
    for (auto& m : members_) m->Position = pos++;
}

int TGroup::Store() {
    TmainDB* db = owner_.db_;
    if (!db) return -1;
    std::lock_guard lock(owner_.mutex_);
    TrawGroup row{id_, name_, active_};
    // A new group's row is inserted and an existing one updated. If that fails, no member is
    // touched.
    int result = new_ ? db->SaveGroup(row, true) : db->UpdateGroup(row);
    if (result != 0) return -1;
    // A member that fails keeps its flag and is tried again at the next store.
    for (auto& m : members_)
        if (db->AddGroupDev(id_, m->IDLogDev, m->NotStored) != 0) result = -1;
    // Cleared once the group row is stored, even when some members failed, so the next Store
    // updates the row.
    new_ = false;
    return result;
}

std::size_t TGroup::Count() const {
    std::lock_guard lock(owner_.mutex_);
    return members_.size();
}

std::vector<TDevGroup> TGroup::Members() const {
    std::lock_guard lock(owner_.mutex_);
    std::vector<TDevGroup> out;
    out.reserve(members_.size());
    // Copies; each Channel pointer still points into the device list.
    for (const auto& m : members_) out.push_back(*m);
    return out;
}

bool TGroup::HasMember(std::int32_t idLogDev) const {
    std::lock_guard lock(owner_.mutex_);
    return std::any_of(members_.begin(), members_.end(),
                       [&](const auto& m) { return m->IDLogDev == idLogDev; });
}

std::vector<TInUnitV4*> TGroup::Channels(bool includeDeleted, bool includeDisabled) const {
    std::lock_guard lock(owner_.mutex_);
    std::vector<TInUnitV4*> out;
    for (const auto& m : members_) {
        if (!m->Channel) continue;
        if (!includeDeleted && m->Channel->Deleted()) continue;
        if (!includeDisabled && m->Channel->Disabled()) continue;
        out.push_back(m->Channel);
    }
    return out;
}

TGroups::TGroups(TmainDB* db, TUnitListV4& units) : db_(db), units_(units) {}

int TGroups::LoadAll() {
    if (!db_) return -1;
    std::lock_guard lock(mutex_);
    TmainDBCursorPtr cursor = db_->OpenGroupsCursor();
    TrawGroup row;
    for (int r = db_->FirstGroup(cursor, row); r == 0; r = db_->NextGroup(cursor, row)) {
        // Keeps the highest identifier loaded, so CreateGroup's ++lastId_ never reuses one: rows 3
        // and 7 make the next new group 8.
        lastId_ = std::max(lastId_, row.IDGroup);
        auto group = std::make_unique<TGroup>(*this, row.IDGroup, row.Name, true);
        group->active_ = row.Active;
        group->LoadMembers();
        if (row.Active) active_ = group.get();  // the last active row wins
        groups_.push_back(std::move(group));
        // Reset so that nothing of this row carries over into the next fetch.
        row = TrawGroup{};
    }
    return 0;
}

TGroup& TGroups::CreateGroup(const std::string& name) {
    std::lock_guard lock(mutex_);
    // Created new and unstored; its row is written only by Store.
    groups_.push_back(std::make_unique<TGroup>(*this, ++lastId_, name, true));
    return *groups_.back();
}

int TGroups::RemoveGroup(TGroup* group) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(groups_.begin(), groups_.end(), [&](const auto& g) { return g.get() == group; });
    if (it == groups_.end()) return 0;
    // Taken out of the list but kept alive until its rows are deleted; it is freed on return.
    std::unique_ptr<TGroup> owned = std::move(*it);
    groups_.erase(it);
    if (active_ == group) active_ = nullptr;
    if (!db_) return 0;
    // A member row that is missing already is no failure; the group row's delete tells whether
    // the file took the change.
    for (const auto& m : owned->members_) db_->DeleteGroupDev(owned->id_, m->IDLogDev);
    return db_->DeleteGroup(owned->id_);
}

void TGroups::DropDeletedMembers() {
    std::lock_guard lock(mutex_);
    for (auto& g : groups_) {
        for (auto it = g->members_.begin(); it != g->members_.end();) {
            // Only memory changes: the rows of deleted channels stay in the table.
            if ((*it)->Channel && (*it)->Channel->Deleted()) {
                it = g->members_.erase(it);
            } else {
                ++it;
            }
        }
        g->Renumber();
    }
}

std::vector<TGroup*> TGroups::Groups() const {
    std::lock_guard lock(mutex_);
    std::vector<TGroup*> out;
    for (const auto& g : groups_) out.push_back(g.get());
    return out;
}

TGroup* TGroups::FindByName(const std::string& name) const {
    std::lock_guard lock(mutex_);
    // Exact, case-sensitive match; the first of equal names wins.
    for (const auto& g : groups_)
        if (g->name_ == name) return g.get();
    return nullptr;
}

TGroup* TGroups::ActiveGroup() const {
    std::lock_guard lock(mutex_);
    // Null when no loaded row was active or the active group was removed.
    return active_;
}

std::int32_t TGroups::LastID() const {
    std::lock_guard lock(mutex_);
    return lastId_;
}

}  // namespace quillo

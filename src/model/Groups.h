#pragma once

// Named groups of up to twelve input channels, the subjects of reports.
//
// Threads: edited on the GUI thread (and by quillo-cli), read by the report thread. One mutex
// of TGroups guards the group list and every group's members; readers take copies.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quillo {

class TmainDB;
class TUnitListV4;
class TInUnitV4;
class TGroups;
class TGroup;

inline constexpr std::size_t kMaxGroupMembers = 12;
// The stored column is VARCHAR(100): a group name has at most this many characters.
inline constexpr std::size_t kMaxGroupNameLength = 100;

// Why the text cannot name a group (translated), or empty when it can: it is empty, not UTF-8,
// longer than kMaxGroupNameLength characters, or holds a control character (a line break or a
// tab would forge lines of the tab-separated group lists).
std::string GroupNameProblem(const std::string& name);

// Whether a channel can join a group: a channel is a member once, and a group holds at most
// kMaxGroupMembers channels. The duplicate is checked first.
enum class TGroupJoin { Joins, AlreadyMember, GroupFull };
// The answer for channel after the channels taken earlier in the same request have joined. group
// is null for a group that is yet to be created.
TGroupJoin CanJoinGroup(const TGroup* group, const std::vector<TInUnitV4*>& taken, const TInUnitV4& channel);
// The channels, in order, that can join when the others are passed over; full, when given, is
// told how many were passed over because the group was full by then.
std::vector<TInUnitV4*> JoiningChannels(const TGroup* group, const std::vector<TInUnitV4*>& channels,
                                        std::size_t* full = nullptr);

struct TDevGroup {
    std::int32_t Position = 0;  // 0-based, dense
    TGroup* Group = nullptr;
    bool NotStored = true;
    std::int32_t IDLogDev = 0;
    TInUnitV4* Channel = nullptr;
};

class TGroup {
public:
    TGroup(TGroups& owner, std::int32_t id, std::string name, bool isNew);

    std::int32_t ID() const { return id_; }
    std::string Name() const;
    void SetName(const std::string& name);
    bool Active() const;
    void SetActive(bool active);
    bool IsNew() const;

    int LoadMembers();
    // stored: the member's row is in the table already (a removed device's channel coming back).
    // Whether the channel may join is CanJoinGroup's question, asked before.
    void AddMember(TInUnitV4& channel, bool stored = false);
    // Removes the channel from memory and its row from the table: 0; or -1 when the row is still
    // in the table afterwards (the database's LastError says why). The member is gone from memory
    // either way.
    int RemoveMember(const TInUnitV4& channel);
    // Writes the group row and every member not yet stored; 0 or -1.
    int Store();

    std::size_t Count() const;
    std::vector<TDevGroup> Members() const;
    bool HasMember(std::int32_t idLogDev) const;
    // Member channels, leaving out deleted and disabled ones unless included.
    std::vector<TInUnitV4*> Channels(bool includeDeleted = false, bool includeDisabled = false) const;

private:
    friend class TGroups;
    void Renumber();

    TGroups& owner_;
    const std::int32_t id_;
    std::string name_;
    bool active_ = false;
    bool new_;
    std::vector<std::unique_ptr<TDevGroup>> members_;
};

class TGroups {
public:
    TGroups(TmainDB* db, TUnitListV4& units);

    int LoadAll();
    TGroup& CreateGroup(const std::string& name);
    // Removes the group and its stored rows; -1 when the stored group could not be deleted (the
    // database's LastError says why).
    int RemoveGroup(TGroup* group);
    // Drops members whose channel is marked deleted. Their stored rows stay (loading passes
    // over them while the device is removed): a removed device that is brought back gets its
    // memberships back from them.
    void DropDeletedMembers();

    std::vector<TGroup*> Groups() const;
    TGroup* FindByName(const std::string& name) const;
    TGroup* ActiveGroup() const;
    std::int32_t LastID() const;

    TmainDB* Database() const { return db_; }
    TUnitListV4& Units() const { return units_; }

private:
    friend class TGroup;

    TmainDB* db_;
    TUnitListV4& units_;
    mutable std::recursive_mutex mutex_;
    std::vector<std::unique_ptr<TGroup>> groups_;
    TGroup* active_ = nullptr;
    std::int32_t lastId_ = 0;
};

}  // namespace quillo

// Groups for the tests of who may change a path: POSIX systems only.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qrv::test {

// A group that someone other than this user is in and that this process may give its files to:
// as root, another user's primary group; otherwise one of this process's groups that another
// user has as primary group or is listed in. Nothing when there is none.
std::optional<gid_t> groupWithAnotherMember();

// Whether the group this process gives new files (its effective group) has no member but this
// user, as the private group Debian gives each user.
bool primaryGroupIsPrivate();

// The name of a user other than this one in the password database, or nothing.
std::optional<std::string> anotherUserName();

// Gives the entry (not what a link points at) to the group; the owner stays.
void giveToGroup(const std::filesystem::path& path, gid_t group);

// A group made for one test with groupadd, listing the given user names, that nobody has as
// primary group; removed again with the object. Needs root: without it, or without groupadd,
// the group is not made and gid() is nothing.
class ScratchGroup {
public:
    explicit ScratchGroup(const std::vector<std::string>& members);
    ~ScratchGroup();
    ScratchGroup(const ScratchGroup&) = delete;
    ScratchGroup& operator=(const ScratchGroup&) = delete;

    std::optional<gid_t> gid() const { return gid_; }

private:
    std::string name_;
    std::optional<gid_t> gid_;
};

}  // namespace qrv::test

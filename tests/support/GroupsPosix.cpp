/*
 * Answers questions about group membership from the system's user and group databases, and makes
 * or removes throwaway groups by running the account tools. Group lookups compare a full list of
 * users with a group's listed names, because a user's primary group need not list that user. The
 * effective user id decides who counts as "this user". A scratch group exists only while its gid
 * is set, and that gid also decides whether the destructor deletes it.
 */
#include "tests/support/Groups.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "engine/support/Support.h"
#include "tests/support/TestFiles.h"

namespace qrv::test {
namespace {

namespace fs = std::filesystem;

// Every entry of the password database, as (name, uid, primary gid).
struct User {
    std::string name;
    uid_t uid;
    gid_t gid;
};

std::vector<User> users() {
    std::vector<User> all;
    ::setpwent();
    while (const passwd* entry = ::getpwent()) all.push_back({entry->pw_name, entry->pw_uid, entry->pw_gid});
    ::endpwent();
    return all;
}

// Copies the names out, since getgrgid may reuse its storage on the next call. An unknown gid
// gives an empty list.
std::vector<std::string> listedMembers(gid_t gid) {
    std::vector<std::string> names;
    if (const group* entry = ::getgrgid(gid))
        for (char** member = entry->gr_mem; *member != nullptr; ++member) names.emplace_back(*member);
    return names;
}

bool hasAnotherMember(gid_t gid, const std::vector<User>& all) {
    const uid_t self = ::geteuid();
    for (const User& user : all)
        if (user.gid == gid && user.uid != self) return true;
    // A listed name counts as someone else unless the password database pairs it with this uid, so
    // a name with no account there counts too.
    for (const std::string& name : listedMembers(gid))
        if (std::none_of(all.begin(), all.end(), [&](const User& u) { return u.name == name && u.uid == self; }))
            return true;
    return false;
}

// groupadd and groupdel, with their output kept out of the test's.
int runAccountTool(const std::vector<std::string>& arguments) {
    const TempFolder temp;
    try {
        return runProcess(arguments, temp / "log", {}, 60);
    } catch (const std::exception&) {
        // A thrown error becomes a nonzero result, which the constructor treats like a failed
        // groupadd.
        return -1;
    }
}

}  // namespace

std::optional<gid_t> groupWithAnotherMember() {
    const std::vector<User> all = users();
    std::vector<gid_t> candidates;
    if (::geteuid() == 0) {
        for (const User& user : all)
            if (user.uid != 0) candidates.push_back(user.gid);
    } else {
        // The first call only counts the groups, the second fills the list and trims it; a
        // failure's -1 becomes 0, leaving no candidates.
        candidates.resize(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
        candidates.resize(static_cast<std::size_t>(std::max(::getgroups(static_cast<int>(candidates.size()), candidates.data()), 0)));
    }
    for (const gid_t gid : candidates)
        if (hasAnotherMember(gid, all)) return gid;
    return std::nullopt;
}

bool primaryGroupIsPrivate() {
    const std::vector<User> all = users();
    const uid_t self = ::geteuid();
    const gid_t gid = ::getegid();
    const bool mine = std::any_of(all.begin(), all.end(), [&](const User& u) { return u.uid == self && u.gid == gid; });
    // A gid without a group entry is not reported as private.
    return mine && ::getgrgid(gid) != nullptr && !hasAnotherMember(gid, all);
}

std::optional<std::string> anotherUserName() {
    for (const User& user : users())
        if (user.uid != ::geteuid()) return user.name;
    return std::nullopt;
}

void giveToGroup(const fs::path& path, gid_t group) {
    if (::lchown(path.c_str(), static_cast<uid_t>(-1), group) != 0)
        throw fs::filesystem_error("cannot change group", path, std::error_code(errno, std::generic_category()));
}

ScratchGroup::ScratchGroup(const std::vector<std::string>& members) {
    static int made = 0;
    // The process id and counter keep names apart: the second group of process 4321 is
    // "qrvtest4321x1".
    name_ = "qrvtest" + std::to_string(::getpid()) + "x" + std::to_string(made++);
    if (::geteuid() != 0 || !fs::exists("/usr/sbin/groupadd")) return;
    std::vector<std::string> arguments = {"/usr/sbin/groupadd"};
    if (!members.empty()) {
        std::string list;
        for (const std::string& member : members) list += (list.empty() ? "" : ",") + member;
        arguments.insert(arguments.end(), {"-U", list});
    }
    arguments.push_back(name_);
    if (runAccountTool(arguments) != 0) return;
    // If the new group cannot be looked up it is deleted here, as the destructor skips an object
    // without a gid.
    if (const group* entry = ::getgrnam(name_.c_str()))
        gid_ = entry->gr_gid;
    else
        runAccountTool({"/usr/sbin/groupdel", name_});
}

ScratchGroup::~ScratchGroup() {
    if (gid_) runAccountTool({"/usr/sbin/groupdel", name_});
}

}  // namespace qrv::test

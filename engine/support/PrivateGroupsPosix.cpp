// The group half of the check of who may change a path, on POSIX systems.
#include "engine/support/PrivateGroupsPosix.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <mutex>
#include <string>

namespace qrv {

namespace {

constexpr std::size_t kMaxLookupBuffer = 1u << 20;

std::vector<char> lookupBuffer(int sizeName) {
    const long hint = ::sysconf(sizeName);
    return std::vector<char>(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
}

// Doubles the buffer after ERANGE; false once it may grow no more.
bool grow(std::vector<char>& buffer) {
    if (buffer.size() >= kMaxLookupBuffer) return false;
    buffer.resize(buffer.size() * 2);
    return true;
}

// The names in the group's member list; false when the group cannot be read.
bool listedMembers(gid_t gid, std::vector<std::string>& names) {
    std::vector<char> buffer = lookupBuffer(_SC_GETGR_R_SIZE_MAX);
    struct group entry {};
    struct group* found = nullptr;
    for (;;) {
        const int error = ::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && grow(buffer)) continue;
        if (error != 0 || found == nullptr) return false;
        break;
    }
    for (char** member = found->gr_mem; member != nullptr && *member != nullptr; ++member) names.emplace_back(*member);
    return true;
}

// What the password database says of one owner and one group.
struct PrimaryMembers {
    std::vector<std::string> ownerNames;  // the names the owner's entries carry
    bool ownerHasIt = false;               // as primary group
    bool othersHaveIt = false;
};

// The walk's position is shared by the whole process: two walks at once would each miss entries.
std::mutex passwordWalk;

// Reads the whole password database; false when the walk fails before its end.
bool walkPasswords(uid_t owner, gid_t group, PrimaryMembers& members) {
    const std::lock_guard lock(passwordWalk);
    std::vector<char> buffer = lookupBuffer(_SC_GETPW_R_SIZE_MAX);
    bool complete = false;
    ::setpwent();
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int error = ::getpwent_r(&entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && grow(buffer)) continue;  // the same entry comes again
        if (found == nullptr) {
            complete = error == 0 || error == ENOENT;  // the end
            break;
        }
        if (found->pw_uid == owner) {
            members.ownerNames.emplace_back(found->pw_name);
            members.ownerHasIt = members.ownerHasIt || found->pw_gid == group;
        } else if (found->pw_gid == group) {
            members.othersHaveIt = true;
        }
    }
    ::endpwent();
    return complete;
}

bool onlyMemberIsOwner(uid_t owner, gid_t group) {
    std::vector<std::string> listed;
    PrimaryMembers primary;
    if (!listedMembers(group, listed) || !walkPasswords(owner, group, primary)) return false;
    // An owner the walk never met means the database cannot be listed whole (as some network
    // directories will not): then nobody can say who else has the group.
    if (primary.ownerNames.empty() || primary.othersHaveIt) return false;
    const auto ownersName = [&](const std::string& name) {
        return std::find(primary.ownerNames.begin(), primary.ownerNames.end(), name) != primary.ownerNames.end();
    };
    if (!std::all_of(listed.begin(), listed.end(), ownersName)) return false;
    return primary.ownerHasIt || !listed.empty();  // a group without members is nobody's own
}

}  // namespace

bool PrivateGroups::ownersAlone(uid_t owner, gid_t group) {
    for (const Answer& answer : answers_)
        if (answer.owner == owner && answer.group == group) return answer.alone;
    const bool alone = onlyMemberIsOwner(owner, group);
    answers_.push_back({owner, group, alone});
    return alone;
}

}  // namespace qrv

// Whether a group belongs to one user alone, as the user and group databases say.
#pragma once

#include <sys/types.h>

#include <vector>

namespace qrv {

// Answers, for the length of one check, whether a group's only member is an entry's owner, as
// for the private group Debian gives each user: nobody else has it as primary group, its member
// list is empty or names only the owner, and the owner is in it. Each owner and group is looked
// up once per object; nothing outlives it, so a change to the databases counts from the next
// check on. A group or owner the databases cannot tell about is not private.
class PrivateGroups {
public:
    bool ownersAlone(uid_t owner, gid_t group);

private:
    struct Answer {
        uid_t owner;
        gid_t group;
        bool alone;
    };
    std::vector<Answer> answers_;
};

}  // namespace qrv

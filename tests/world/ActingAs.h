// A test process (running as root) that stands for another user for a
// while: what it opens meanwhile, such as a bus connection, is credited to
// that user, and stays so after it is root again.
//
//   {
//       const velmo_test::ActingAs as(1991, {1990});
//       ASSERT_TRUE(as.ok());
//       bus = g_dbus_connection_new_for_address_sync(...);
//   }
//   ... calls on `bus` come from uid 1991, in groups 1991 and 1990 ...
//
// Header-only, plain C++ (Linux).
#ifndef VELMO_TESTS_ACTINGAS_H
#define VELMO_TESTS_ACTINGAS_H

#include <grp.h>
#include <sys/types.h>
#include <unistd.h>

#include <vector>

namespace velmo_test {

// While it lives, every thread of the process has `uid` as its real and
// effective uid, the same number as its real and effective gid and
// `groups` as its supplementary groups; root stays the saved uid and gid,
// and the process is root again, with its groups as they were, when it
// goes. The bus daemon records a connection's credentials when it is
// opened: one opened meanwhile is that user's.
class ActingAs
{
public:
    ActingAs(unsigned uid, const std::vector<gid_t> &groups)
    {
        const int count = getgroups(0, nullptr);
        if (count > 0) {
            m_groups.resize(static_cast<size_t>(count));
            m_groups.resize(static_cast<size_t>(getgroups(count, m_groups.data()) > 0 ? count : 0));
        }
        m_ok = setgroups(groups.size(), groups.empty() ? nullptr : groups.data()) == 0 &&
               setresgid(uid, uid, 0) == 0 && setresuid(uid, uid, 0) == 0;
    }
    ~ActingAs()
    {
        // The saved ids let the process back.
        if (setresuid(0, 0, 0) != 0 || setresgid(0, 0, 0) != 0 ||
            setgroups(m_groups.size(), m_groups.empty() ? nullptr : m_groups.data()) != 0)
            _exit(99);
    }
    ActingAs(const ActingAs &) = delete;
    ActingAs &operator=(const ActingAs &) = delete;

    // Whether the process took on the user.
    bool ok() const { return m_ok; }

private:
    std::vector<gid_t> m_groups;
    bool m_ok = false;
};

} // namespace velmo_test

#endif

// Who holds the connections a process opened to a bus, as the bus daemon's
// own descriptors show it: against a stand-in bus daemon (a child process
// that accepts on a socket this test listens on, as a socket-activated bus
// daemon accepts on systemd's) and client processes that open, keep, pass on
// and close connections. Reading another process's descriptors needs root.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QTemporaryDir>

#include "BusConnectionEnds.h"
#include "PeerSockets.h"
#include "ProcessDir.h"

namespace {

// A connected socket; -1 when it cannot connect.
int connectTo(const std::string &path, bool cloexec)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | (cloexec ? SOCK_CLOEXEC : 0), 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void waitForever()
{
    for (;;)
        pause();
}

// The stand-in bus daemon: accepts every connection and keeps its end until
// asked to drop the ends whose client has closed (a bus daemon notices a
// closed client at its own pace).
class StandInBus
{
public:
    StandInBus()
    {
        m_path = m_dir.filePath(QStringLiteral("bus")).toStdString();
        m_listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        strncpy(addr.sun_path, m_path.c_str(), sizeof addr.sun_path - 1);
        EXPECT_EQ(bind(m_listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        EXPECT_EQ(listen(m_listener, 64), 0);
        EXPECT_EQ(pipe2(m_control, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(m_ack, O_CLOEXEC), 0);
        m_pid = fork();
        if (m_pid == 0)
            serve();
        close(m_control[0]);
        close(m_ack[1]);
        // This process's own connection, through which the bus is found.
        m_own = connectTo(m_path, true);
        EXPECT_GE(m_own, 0);
        sync();
    }
    ~StandInBus()
    {
        stop();
        close(m_listener);
        close(m_own);
        close(m_control[1]);
        close(m_ack[0]);
    }
    void stop()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

    const std::string &path() const { return m_path; }
    int own() const { return m_own; }
    pid_t pid() const { return m_pid; }
    // Returns once every connection made so far is accepted, and the ends of
    // clients that closed are dropped when `reap`.
    void sync(bool reap = false)
    {
        const char c = reap ? 'r' : 's';
        ASSERT_EQ(write(m_control[1], &c, 1), 1);
        char ack = 0;
        ASSERT_EQ(read(m_ack[0], &ack, 1), 1);
    }

private:
    [[noreturn]] void serve()
    {
        close(m_control[1]);
        close(m_ack[0]);
        std::vector<int> ends;
        for (;;) {
            pollfd fds[2] = {{m_listener, POLLIN, 0}, {m_control[0], POLLIN, 0}};
            poll(fds, 2, -1);
            for (int end; (end = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
                ends.push_back(end);
            if (!(fds[1].revents & (POLLIN | POLLHUP)))
                continue;
            char c = 0;
            if (read(m_control[0], &c, 1) != 1)
                _exit(0);
            for (size_t i = 0; c == 'r' && i < ends.size();) {
                char b;
                if (recv(ends[i], &b, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
                    close(ends[i]);
                    ends.erase(ends.begin() + static_cast<long>(i));
                } else {
                    ++i;
                }
            }
            if (write(m_ack[1], "k", 1) != 1)
                _exit(0);
        }
    }

    QTemporaryDir m_dir;
    std::string m_path;
    int m_listener = -1;
    int m_own = -1;
    int m_control[2] = {-1, -1};
    int m_ack[2] = {-1, -1};
    pid_t m_pid = -1;
};

// A client process in a process group of its own: runs `setup` (which may
// fork helpers into the group), reports ready and waits to be killed.
class Client
{
public:
    Client(const StandInBus &bus, const std::function<void(const std::string &)> &setup)
    {
        int ready[2];
        EXPECT_EQ(pipe2(ready, O_CLOEXEC), 0);
        m_pid = fork();
        if (m_pid == 0) {
            setpgid(0, 0);
            close(ready[0]);
            close(bus.own()); // no descriptor of the test's own comes along
            setup(bus.path());
            if (write(ready[1], "r", 1) != 1)
                _exit(91);
            waitForever();
        }
        close(ready[1]);
        char c = 0;
        EXPECT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
    }
    ~Client()
    {
        kill(-m_pid, SIGKILL);
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

// Forks a helper that keeps the process's descriptors (its copy of them).
void forkKeeper()
{
    if (fork() == 0)
        waitForever();
}

ConnectionHolding::Verdict examine(BusConnectionEnds &ends, const StandInBus &bus, pid_t pid)
{
    const ProcessDir dir(pid);
    const ConnectionHolding holding = ends.examine(pid, dir.fd(), bus.own());
    EXPECT_NE(holding.verdict, ConnectionHolding::BusUnreadable) << holding.detail;
    return holding.verdict;
}

class BusConnectionEndsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "reading another process's descriptors needs root";
    }
};

} // namespace

// Every connection a process opened must be held by the process itself,
// whether the bus named it or not: one kept only by a child, or closed at
// the client's end while the bus still holds its own, is refused; so is a
// bus connection that would survive an exec. Connections opened by a child
// of the process are the child's own matter.
TEST_F(BusConnectionEndsTest, EveryConnectionTheProcessOpenedIsItsOwn)
{
    StandInBus bus;
    BusConnectionEnds ends;
    struct Case {
        const char *name;
        std::function<void(const std::string &)> setup;
        ConnectionHolding::Verdict verdict;
    } cases[] = {
        {"one connection of its own", [](const std::string &p) { connectTo(p, true); }, ConnectionHolding::Own},
        {"two connections of its own",
         [](const std::string &p) {
             connectTo(p, true);
             connectTo(p, true);
         },
         ConnectionHolding::Own},
        {"a child keeps one, another of its own",
         [](const std::string &p) {
             const int kept = connectTo(p, true);
             forkKeeper();
             close(kept);
             connectTo(p, true);
         },
         ConnectionHolding::HeldElsewhere},
        {"a child keeps its only one",
         [](const std::string &p) {
             const int kept = connectTo(p, true);
             forkKeeper();
             close(kept);
         },
         ConnectionHolding::NoneHeld},
        {"one closed at its end, another of its own",
         [](const std::string &p) {
             close(connectTo(p, true));
             connectTo(p, true);
         },
         ConnectionHolding::ClosedByClient},
        {"one not close-on-exec", [](const std::string &p) { connectTo(p, false); }, ConnectionHolding::Inherited},
        {"its child's own connection besides one of its own",
         [](const std::string &p) {
             connectTo(p, true);
             if (fork() == 0) {
                 connectTo(p, true);
                 waitForever();
             }
             usleep(100 * 1000);
         },
         ConnectionHolding::Own},
        {"no connection at all", [](const std::string &) {}, ConnectionHolding::NoneHeld},
    };
    for (const Case &c : cases) {
        const Client client(bus, c.setup);
        bus.sync();
        EXPECT_EQ(examine(ends, bus, client.pid()), c.verdict) << c.name;
        EXPECT_EQ(ends.busPid(), bus.pid()) << c.name;
    }
    // The ends of closed clients are forgotten once the bus closes them
    // (the clients' helpers may take a moment to go).
    size_t left = 0;
    for (int i = 0; i < 200; ++i) {
        bus.sync(true);
        ASSERT_TRUE(ends.read(bus.own())) << ends.failure();
        left = ends.connectionCount();
        if (left == 1)
            break;
        usleep(10 * 1000);
    }
    EXPECT_EQ(left, 1u); // this test's own
}

// A connection closed at the client's end counts until the bus daemon
// closes its end too; the same process is then judged by what is left.
TEST_F(BusConnectionEndsTest, AClosedConnectionCountsUntilTheBusDropsIt)
{
    StandInBus bus;
    BusConnectionEnds ends;
    const Client client(bus, [](const std::string &p) {
        close(connectTo(p, true));
        connectTo(p, true);
    });
    bus.sync();
    EXPECT_EQ(examine(ends, bus, client.pid()), ConnectionHolding::ClosedByClient);
    bus.sync(true);
    EXPECT_EQ(examine(ends, bus, client.pid()), ConnectionHolding::Own);
}

int g_closedOnSignal = -1;
int g_movedOnSignal = -1;

void closeOnSignal(int)
{
    close(g_closedOnSignal);
}

// Moves a connection to another descriptor number (close-on-exec still).
void moveOnSignal(int)
{
    dup3(g_movedOnSignal, 200, O_CLOEXEC);
    close(g_movedOnSignal);
}

// A connection tied to its process once stays tied on the ends remembered,
// without a new read, while the process holds them where they were found; a
// connection moved to another descriptor, one it no longer holds, or one
// that went from the bus daemon since, sends the check back to the
// descriptors of both.
TEST_F(BusConnectionEndsTest, AnEarlierReadServesWhileNothingOfTheProcessWent)
{
    StandInBus bus;
    BusConnectionEnds ends;
    const Client client(bus, [](const std::string &p) {
        g_closedOnSignal = connectTo(p, true);
        g_movedOnSignal = connectTo(p, true);
        signal(SIGUSR1, closeOnSignal);
        signal(SIGUSR2, moveOnSignal);
    });
    bus.sync();
    const ProcessDir dir(client.pid());
    const ConnectionHolding first = ends.examine(client.pid(), dir.fd(), bus.own());
    ASSERT_EQ(first.verdict, ConnectionHolding::Own);
    EXPECT_FALSE(first.fromEarlierScan);
    const ConnectionHolding again = ends.examine(client.pid(), dir.fd(), bus.own(), first.scan);
    EXPECT_EQ(again.verdict, ConnectionHolding::Own);
    EXPECT_TRUE(again.fromEarlierScan);
    EXPECT_EQ(again.scan, first.scan);

    kill(client.pid(), SIGUSR2);
    for (int i = 0; i < 200 && descriptorCloseOnExec(dir.fd(), 200) != 1; ++i)
        usleep(5 * 1000);
    const ConnectionHolding moved = ends.examine(client.pid(), dir.fd(), bus.own(), first.scan);
    EXPECT_EQ(moved.verdict, ConnectionHolding::Own);
    EXPECT_FALSE(moved.fromEarlierScan);
    EXPECT_TRUE(ends.examine(client.pid(), dir.fd(), bus.own(), moved.scan).fromEarlierScan);

    // One connection closed at the client's end, the bus's end still there.
    const size_t before = socketsOfProcess(dir.fd()).sockets.size();
    kill(client.pid(), SIGUSR1);
    for (int i = 0; i < 200 && socketsOfProcess(dir.fd()).sockets.size() >= before; ++i)
        usleep(5 * 1000);
    const ConnectionHolding closed = ends.examine(client.pid(), dir.fd(), bus.own(), moved.scan);
    EXPECT_EQ(closed.verdict, ConnectionHolding::ClosedByClient);
    EXPECT_FALSE(closed.fromEarlierScan);

    // The bus daemon closes its end: the earlier read no longer serves.
    bus.sync(true);
    ASSERT_TRUE(ends.read(bus.own())) << ends.failure();
    const ConnectionHolding after = ends.examine(client.pid(), dir.fd(), bus.own(), moved.scan);
    EXPECT_EQ(after.verdict, ConnectionHolding::Own);
    EXPECT_FALSE(after.fromEarlierScan);
    EXPECT_GT(after.scan, moved.scan);
}

// Where the bus daemon's descriptors cannot be read the answer is a refusal
// that says why: no socket of this process's own to find the bus by, no
// descriptors left to copy the bus's sockets with, a bus daemon that ended.
TEST_F(BusConnectionEndsTest, FailsClosedWhereTheBusCannotBeRead)
{
    StandInBus bus;
    BusConnectionEnds ends;
    const Client client(bus, [](const std::string &p) { connectTo(p, true); });
    bus.sync();
    EXPECT_FALSE(ends.read(-1));
    EXPECT_NE(ends.failure().find("bus socket"), std::string::npos) << ends.failure();
    ASSERT_TRUE(ends.read(bus.own())) << ends.failure();

    // No descriptor left: this process's listing or the bus's copy fails,
    // and each names the cause.
    const ProcessDir dir(client.pid());
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    int highest = 0;
    for (int fd = 0; fd < 65536; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0)
            highest = fd;
    }
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(highest + 1);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::vector<int> fillers; // every free descriptor below the limit
    for (int fd; (fd = dup(0)) >= 0;)
        fillers.push_back(fd);
    const bool read = ends.read(bus.own());
    const std::string failure = ends.failure();
    const ConnectionHolding holding = ends.examine(client.pid(), dir.fd(), bus.own());
    for (int fd : fillers)
        close(fd);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_FALSE(read);
    EXPECT_NE(failure.find(strerror(EMFILE)), std::string::npos) << failure;
    EXPECT_EQ(holding.verdict, ConnectionHolding::ProcessUnreadable);
    EXPECT_EQ(holding.error, EMFILE);

    bus.stop();
    const ConnectionHolding gone = ends.examine(client.pid(), dir.fd(), bus.own());
    EXPECT_EQ(gone.verdict, ConnectionHolding::BusUnreadable);
    EXPECT_FALSE(gone.detail.empty());
}

namespace {

// A client that holds `count` connections of its own.
std::function<void(const std::string &)> connections(int count)
{
    return [count](const std::string &p) {
        for (int i = 0; i < count; ++i)
            connectTo(p, true);
    };
}

} // namespace

// After the first read, a read copies only the descriptors of the bus
// daemon that may have changed and describes only the new sockets; it
// still notices every end that went, and finds new ones in the numbers
// that went (the bus accepts into the lowest free number) and above the
// highest one held. The first read describes its many sockets from one
// dump of the kernel's, not one question after another.
TEST_F(BusConnectionEndsTest, ALaterReadCopiesOnlyWhatMayHaveChanged)
{
    StandInBus bus;
    BusConnectionEnds ends;
    auto crowd = std::make_unique<Client>(bus, connections(100));
    bus.sync();
    ASSERT_TRUE(ends.read(bus.own())) << ends.failure();
    EXPECT_GE(ends.lastRead().copies, 101u);
    EXPECT_GE(ends.lastRead().described, 101u);
    EXPECT_EQ(ends.lastRead().dumps, 1u);
    EXPECT_LT(ends.lastRead().queries, 10u);
    EXPECT_EQ(ends.connectionCount(), 101u);
    // Besides the ends: the listener and what the stand-in inherited.
    const size_t others = ends.lastRead().copies - 101;

    // One more connection: above the highest number held.
    const Client one(bus, connections(1));
    bus.sync();
    EXPECT_EQ(examine(ends, bus, one.pid()), ConnectionHolding::Own);
    EXPECT_EQ(ends.lastRead().described, 1u);
    EXPECT_EQ(ends.lastRead().dumps, 1u);
    EXPECT_LE(ends.lastRead().queries, 2u);
    EXPECT_LE(ends.lastRead().copies, others + 1) << "copies every descriptor again";
    EXPECT_EQ(examine(ends, bus, crowd->pid()), ConnectionHolding::Own);
    EXPECT_EQ(ends.connectionCount(), 102u);

    // The crowd goes: its ends are forgotten, and a new connection is found
    // where one of them was.
    crowd.reset();
    size_t left = 0;
    for (int i = 0; i < 200 && left != 2; ++i) {
        bus.sync(true);
        ASSERT_TRUE(ends.read(bus.own())) << ends.failure();
        left = ends.connectionCount();
        usleep(10 * 1000);
    }
    EXPECT_EQ(left, 2u); // this test's own and the one client's
    const Client next(bus, connections(2));
    bus.sync();
    EXPECT_EQ(examine(ends, bus, next.pid()), ConnectionHolding::Own);
    EXPECT_EQ(ends.lastRead().described, 2u);
    EXPECT_LE(ends.lastRead().copies, others + 2) << "copies every number that went";
    EXPECT_EQ(examine(ends, bus, one.pid()), ConnectionHolding::Own);
    EXPECT_EQ(ends.connectionCount(), 4u);
}

namespace {

// A connection made with a socket of another network namespace: the bus
// daemon's end of it is made in that namespace too, where this process's
// socket diagnostics do not see it. Returns -1 when it cannot be made.
int connectFromAnotherNetworkNamespace(const std::string &path)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return -1;
    const pid_t helper = fork();
    if (helper == 0) {
        close(pair[0]);
        if (unshare(CLONE_NEWNET) != 0)
            _exit(1);
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        char byte = 'f';
        iovec iov{&byte, 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof fd)] = {};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr *c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof fd);
        memcpy(CMSG_DATA(c), &fd, sizeof fd);
        _exit(sendmsg(pair[1], &msg, 0) == 1 ? 0 : 1);
    }
    close(pair[1]);
    char byte = 0;
    iovec iov{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    int fd = -1;
    if (recvmsg(pair[0], &msg, MSG_CMSG_CLOEXEC) == 1 && CMSG_FIRSTHDR(&msg))
        memcpy(&fd, CMSG_DATA(CMSG_FIRSTHDR(&msg)), sizeof fd);
    close(pair[0]);
    waitpid(helper, nullptr, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

} // namespace

// Such a connection counts as every other one does, found by the first
// read and by later ones alike, although no dump of this namespace's
// sockets shows the bus's end of it: its client cannot be told, so its
// opener is refused, as the full read of every descriptor refuses it.
TEST_F(BusConnectionEndsTest, ConnectionsOfAnotherNetworkNamespaceAreFound)
{
    {
        const pid_t probe = fork();
        if (probe == 0)
            _exit(unshare(CLONE_NEWNET) == 0 ? 0 : 1);
        int status = 0;
        waitpid(probe, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            GTEST_SKIP() << "no network namespace can be made here";
    }
    auto ownAndForeign = [](const std::string &p) {
        connectTo(p, true);
        if (connectFromAnotherNetworkNamespace(p) < 0)
            _exit(92);
    };
    StandInBus bus;
    {
        BusConnectionEnds ends;
        const Client client(bus, ownAndForeign);
        bus.sync();
        EXPECT_EQ(examine(ends, bus, client.pid()), ConnectionHolding::ClosedByClient) << "first read";
    }
    BusConnectionEnds ends;
    const Client before(bus, connections(1));
    bus.sync();
    EXPECT_EQ(examine(ends, bus, before.pid()), ConnectionHolding::Own);
    const Client client(bus, ownAndForeign);
    bus.sync();
    EXPECT_EQ(examine(ends, bus, client.pid()), ConnectionHolding::ClosedByClient) << "later read";
    EXPECT_EQ(examine(ends, bus, client.pid()), ConnectionHolding::ClosedByClient) << "read after that";
    EXPECT_EQ(examine(ends, bus, before.pid()), ConnectionHolding::Own);
}

// The sockets a process holds, with their descriptor numbers, and whether
// each descriptor is close-on-exec (one without it was inherited across an
// exec or kept open on purpose).
TEST(PeerSockets, SocketsOfAProcessAndTheirCloseOnExecFlag)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ASSERT_EQ(fcntl(pair[0], F_SETFD, FD_CLOEXEC), 0);
    struct stat st[2];
    ASSERT_EQ(fstat(pair[0], &st[0]), 0);
    ASSERT_EQ(fstat(pair[1], &st[1]), 0);

    const ProcessDir self(getpid());
    const ProcessSockets seen = socketsOfProcess(self.fd());
    ASSERT_TRUE(seen.ok);
    EXPECT_TRUE(seen.holds(st[0].st_ino));
    EXPECT_TRUE(seen.holds(st[1].st_ino));
    for (const auto &socket : seen.sockets) {
        if (socket.first == st[0].st_ino)
            EXPECT_EQ(socket.second, pair[0]);
        if (socket.first == st[1].st_ino)
            EXPECT_EQ(socket.second, pair[1]);
    }
    EXPECT_EQ(descriptorCloseOnExec(self.fd(), pair[0]), 1);
    EXPECT_EQ(descriptorCloseOnExec(self.fd(), pair[1]), 0);
    close(pair[0]);
    close(pair[1]);
    EXPECT_FALSE(socketsOfProcess(self.fd()).holds(st[0].st_ino));
    EXPECT_EQ(descriptorCloseOnExec(self.fd(), pair[0]), -1);
    EXPECT_EQ(errno, ENOENT);

    const ProcessDir none(999999999);
    const ProcessSockets unread = socketsOfProcess(none.fd());
    EXPECT_FALSE(unread.ok);
    EXPECT_NE(unread.error, 0);
}

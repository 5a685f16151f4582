#include "VelmoDevRecordFiles.h"

#include "SafeFileWriter.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <endian.h>
#include <fcntl.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace dev_record_files {

namespace {

const char kAccessAcl[] = "system.posix_acl_access";
constexpr mode_t kPermissions = 0777;
constexpr mode_t kGroupAndOther = 0077;

class Fd
{
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

Tightening failure(const char *what, int error)
{
    Tightening t;
    t.result = Tightening::Failed;
    t.what = what;
    t.error = error;
    return t;
}

// The access ACL of the open file as the kernel stores it. Empty when the
// file has none beyond its mode (or the file system keeps none); false with
// errno kept in `error` when it cannot be read.
bool readAccessAcl(int fd, std::vector<char> &raw, int &error)
{
    raw.clear();
    for (;;) {
        const ssize_t size = fgetxattr(fd, kAccessAcl, nullptr, 0);
        if (size < 0) {
            if (errno == ENODATA || errno == ENOTSUP)
                return true;
            error = errno;
            return false;
        }
        raw.resize(static_cast<size_t>(size));
        const ssize_t got = fgetxattr(fd, kAccessAcl, raw.data(), raw.size());
        if (got >= 0) {
            raw.resize(static_cast<size_t>(got));
            return true;
        }
        if (errno != ERANGE) {
            error = errno;
            return false;
        }
    }
}

// One entry of the stored ACL: tag and permission bits, little-endian.
struct AclEntry {
    char *at;
    uint16_t tag() const
    {
        uint16_t v;
        std::memcpy(&v, at, sizeof v);
        return le16toh(v);
    }
    uint16_t perm() const
    {
        uint16_t v;
        std::memcpy(&v, at + 2, sizeof v);
        return le16toh(v);
    }
    void clearPerm() const { std::memset(at + 2, 0, 2); }
};

bool aclEntries(std::vector<char> &raw, std::vector<AclEntry> &entries)
{
    const size_t header = sizeof(posix_acl_xattr_header);
    const size_t entry = sizeof(posix_acl_xattr_entry);
    if (raw.size() < header || (raw.size() - header) % entry != 0)
        return false;
    uint32_t version;
    std::memcpy(&version, raw.data(), sizeof version);
    if (le32toh(version) != POSIX_ACL_XATTR_VERSION)
        return false;
    for (size_t off = header; off < raw.size(); off += entry)
        entries.push_back(AclEntry{raw.data() + off});
    return true;
}

// Takes group and other access from the open file. With named ACL entries
// only the owning group's entry and other lose theirs: the mask, which stands
// in the group bits of the mode, stays so that the named entries keep acting.
Tightening tightenOpen(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return failure("stat", errno);
    Tightening t;
    t.before = st.st_mode & kPermissions;
    t.after = t.before;

    std::vector<char> raw;
    int error = 0;
    if (!readAccessAcl(fd, raw, error))
        return failure("read the access ACL", error);
    std::vector<AclEntry> entries;
    if (!raw.empty() && !aclEntries(raw, entries))
        return failure("read the access ACL", EINVAL);
    bool named = false;
    for (const AclEntry &e : entries)
        named = named || e.tag() == ACL_USER || e.tag() == ACL_GROUP;

    if (named) {
        t.namedAclEntries = true;
        mode_t groupAndOther = 0;
        for (const AclEntry &e : entries) {
            if (e.tag() == ACL_GROUP_OBJ)
                groupAndOther |= static_cast<mode_t>(e.perm() & 07) << 3;
            else if (e.tag() == ACL_OTHER)
                groupAndOther |= static_cast<mode_t>(e.perm() & 07);
        }
        t.before = (st.st_mode & 0700) | groupAndOther;
        t.after = st.st_mode & 0700;
        if (groupAndOther == 0)
            return t;
        for (const AclEntry &e : entries) {
            if (e.tag() == ACL_GROUP_OBJ || e.tag() == ACL_OTHER)
                e.clearPerm();
        }
        if (fsetxattr(fd, kAccessAcl, raw.data(), raw.size(), 0) != 0)
            return failure("write the access ACL", errno);
        t.result = Tightening::Tightened;
        return t;
    }

    if ((st.st_mode & kGroupAndOther) == 0)
        return t;
    if (fchmod(fd, st.st_mode & 07700) != 0)
        return failure("chmod", errno);
    t.after = st.st_mode & 0700;
    t.result = Tightening::Tightened;
    return t;
}

// Creates the missing parents of path (not path itself) as mkdir -p would.
void createParents(const std::string &path)
{
    for (std::string::size_type slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string parent = path.substr(0, slash);
        if (mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST)
            return;
    }
}

// SQLite's files beside the database.
const char *const kSideFileSuffixes[] = {"-journal", "-wal", "-shm"};

std::string parentOf(const std::string &path)
{
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string lastNameOf(const std::string &path)
{
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The canonical path of an existing directory; false with errno set.
bool canonicalDirectory(const std::string &dir, std::string &canonical)
{
    char *real = realpath(dir.c_str(), nullptr);
    if (real == nullptr)
        return false;
    canonical = real;
    free(real);
    return true;
}

std::string withError(const std::string &text, int error)
{
    return text + ": " + strerror(error);
}

// Whether no one but root can change what the canonical directory `dir`
// holds: it and every directory above it are root's and writable by no one
// else, except that one above it may be sticky (the kernel then keeps others
// from renaming root's entries). With an ACL the group bits are its mask, so
// a named entry that could write shows there. `dir` itself may be sticky too
// where it is only to hold a directory yet to be made. Empty when so, else
// why not.
std::string unsafeDirectoryChain(const std::string &dir, bool stickyLastAllowed = false)
{
    std::vector<std::string> chain{"/"};
    for (std::string::size_type slash = dir.find('/', 1); slash != std::string::npos; slash = dir.find('/', slash + 1))
        chain.push_back(dir.substr(0, slash));
    if (dir != "/")
        chain.push_back(dir);
    for (size_t i = 0; i < chain.size(); ++i) {
        const std::string &step = chain[i];
        struct stat st;
        if (lstat(step.c_str(), &st) != 0)
            return withError("[" + step + "] cannot be read", errno);
        if (!S_ISDIR(st.st_mode))
            return "[" + step + "] is not a directory";
        if (st.st_uid != 0)
            return "[" + step + "] is owned by uid " + std::to_string(st.st_uid) + ", not root";
        const bool last = i + 1 == chain.size() && !stickyLastAllowed;
        if ((st.st_mode & 022) != 0 && (last || (st.st_mode & S_ISVTX) == 0))
            return "[" + step + "] is writable by others";
    }
    return std::string();
}

// Why what `path` names may not be taken for root's database or one of its
// side files, said of `subject`: empty when it is a regular file of root's
// or is missing.
std::string unsafeFile(const std::string &path, const std::string &subject)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? std::string() : withError(subject + " cannot be read", errno);
    if (!S_ISREG(st.st_mode))
        return subject + " is not a regular file";
    if (st.st_uid != 0)
        return subject + " is owned by uid " + std::to_string(st.st_uid) + ", not root";
    return std::string();
}

// The nearest of `path`'s parents that exists (its canonical path), for a
// directory yet to be made below it.
bool nearestExistingParent(const std::string &path, std::string &canonical)
{
    std::string parent = path;
    do {
        parent = parentOf(parent);
        if (canonicalDirectory(parent, canonical))
            return true;
        if (errno != ENOENT && errno != ENOTDIR)
            return false;
    } while (parent != "/" && parent != ".");
    return false;
}

} // namespace

Tightening ensurePrivateDirectory(const std::string &dir)
{
    if (mkdir(dir.c_str(), 0700) != 0 && errno == ENOENT) {
        createParents(dir);
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            return failure("create", errno);
    }
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0)
        return failure("open", errno);
    return tightenOpen(fd.get());
}

Tightening ensurePrivateFile(const std::string &file)
{
    {
        Fd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.get() >= 0)
            return Tightening();
        if (errno != EEXIST)
            return failure("create", errno);
    }
    Tightening t = tightenExistingFile(file);
    if (t.result == Tightening::Missing)
        return failure("open", ENOENT);
    return t;
}

Tightening tightenExistingFile(const std::string &file)
{
    Fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) {
            Tightening t;
            t.result = Tightening::Missing;
            return t;
        }
        return failure("open", errno);
    }
    struct stat st;
    if (fstat(fd.get(), &st) != 0)
        return failure("stat", errno);
    if (!S_ISREG(st.st_mode))
        return failure("open a regular file", EINVAL);
    return tightenOpen(fd.get());
}

DatabasePlace prepareDatabase(const std::string &file)
{
    DatabasePlace place;
    const std::string dir = parentOf(file);
    struct stat st;
    const bool dirIsLink = lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode);

    auto refuse = [&place](const std::string &why) {
        place.file.clear();
        place.refusal = why;
        return place;
    };
    // The last step, which failed, as the reason of a refusal (said once).
    auto failedStep = [&refuse](DatabasePlace &p) {
        const DatabasePlace::Step step = p.steps.back();
        p.steps.pop_back();
        return refuse(withError("cannot make [" + step.path + "] private: " + step.tightening.what,
                                step.tightening.error));
    };
    auto makePrivate = [&place](const std::string &path, const Tightening &t, bool directory) {
        place.steps.push_back({path, t, directory});
        return t.result != Tightening::Failed;
    };

    // The database's directory, made 0700 when missing, but only below a
    // directory no one but root can change.
    std::string canonicalDir;
    if (!canonicalDirectory(dir, canonicalDir)) {
        if (dirIsLink)
            return refuse(withError("cannot follow the link [" + dir + "]", errno));
        if (errno != ENOENT)
            return refuse(withError("[" + dir + "] cannot be read", errno));
        std::string parent;
        if (!nearestExistingParent(dir, parent))
            return refuse(withError("[" + dir + "] cannot be read", errno));
        const std::string why = unsafeDirectoryChain(parent, true);
        if (!why.empty())
            return refuse("[" + dir + "] is not made, " + why);
        const Tightening made = ensurePrivateDirectory(dir);
        if (made.result == Tightening::Failed)
            return refuse(withError("create database directory[" + dir + "] failed: " + made.what, made.error));
        if (!canonicalDirectory(dir, canonicalDir))
            return refuse(withError("[" + dir + "] cannot be read", errno));
    }

    // Where the database file is, through any link.
    const std::string candidate = canonicalDir + "/" + lastNameOf(file);
    std::string target;
    int error = 0;
    if (!SafeFileWriter::resolveTarget(candidate, target, &error))
        return refuse(withError("cannot follow the link [" + candidate + "]", error));
    std::string targetDir = canonicalDir;
    if (target != candidate) {
        if (!canonicalDirectory(parentOf(target), targetDir))
            return refuse(withError("cannot follow the link [" + candidate + "] to [" + target + "]", errno));
        target = targetDir + "/" + lastNameOf(target);
    }
    const bool linked = target != file;

    // Only root may change any of it: every directory on the way, the file
    // and SQLite's files beside it. A refusal names the path it is about.
    const std::string leads = linked ? "[" + file + "] leads to [" + target + "], but " : std::string();
    std::string why = unsafeDirectoryChain(canonicalDir);
    if (why.empty() && targetDir != canonicalDir)
        why = unsafeDirectoryChain(targetDir);
    if (!why.empty())
        return refuse(leads + why);
    why = unsafeFile(target, linked ? "it" : "[" + target + "]");
    for (const char *suffix : kSideFileSuffixes) {
        if (why.empty())
            why = unsafeFile(target + suffix, "[" + target + suffix + "]");
    }
    if (!why.empty())
        return refuse(leads + why);

    // The database's directory (the one its path names, through links) is
    // made 0700, the file (created here when missing, with O_NOFOLLOW) and
    // its side files 0600. A directory that only a linked file lies in is
    // checked but not changed, being no one's database directory. Behind a
    // link, privacy is the condition of the open; at its own path the open
    // goes on as it always did.
    if (!makePrivate(canonicalDir, ensurePrivateDirectory(canonicalDir), true) && linked)
        return failedStep(place);
    place.file = target;
    if (!makePrivate(target, ensurePrivateFile(target), false) && linked)
        return failedStep(place);
    for (const char *suffix : kSideFileSuffixes) {
        const std::string side = target + suffix;
        makePrivate(side, tightenExistingFile(side), false);
    }
    return place;
}

} // namespace dev_record_files

#include "SafeFileWriter.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const int kMaxLinkHops = 40;

std::string dirName(const std::string &path)
{
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    if (slash == 0) {
        return "/";
    }
    return path.substr(0, slash);
}

std::string baseName(const std::string &path)
{
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The process umask, read without changing it where the kernel tells it.
mode_t currentUmask()
{
    FILE *status = fopen("/proc/self/status", "re");
    if (status != nullptr) {
        char line[256];
        while (fgets(line, sizeof(line), status) != nullptr) {
            unsigned int mask = 0;
            if (sscanf(line, "Umask: %o", &mask) == 1) {
                fclose(status);
                return static_cast<mode_t>(mask);
            }
        }
        fclose(status);
    }
    const mode_t mask = umask(022);
    umask(mask);
    return mask;
}

bool fail(int *error, int value)
{
    if (error != nullptr) {
        *error = value;
    }
    return false;
}

const size_t kCopyBlock = 64 * 1024;

// A temporary file's name: ".<file name>.velmo-tmp." and twelve random
// letters or digits. The mark tells the writer's own files from anything an
// administrator keeps beside the file (".kmodbl.xml.backup" and the like):
// only names of exactly this form are ever removed.
const char kNameMark[] = "velmo-tmp.";
const char kNameChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
const size_t kNameRandomLength = 12;
const int kNameTries = 100;
// The longest name a directory entry may have; the file name in a
// temporary name is cut to fit.
const size_t kNameMax = 255;

// Writes `size` bytes at `offset`, repeating interrupted and short writes.
bool pwriteAll(int fd, const char *data, size_t size, off_t offset)
{
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, offset);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

// Copies the whole of `source` (from offset 0, whatever its file position)
// into the empty file `target`, one block at a time. The data regions that
// the source's filesystem reports are copied; its holes are left unwritten
// and the size is set at the end, so a sparse source gives a sparse copy.
// A source whose filesystem cannot tell holes is copied until its end.
bool copySparse(int source, int target)
{
    std::vector<char> block(kCopyBlock);
    off_t offset = 0;
    off_t end = 0;
    for (;;) {
        off_t dataStart = lseek(source, offset, SEEK_DATA);
        off_t dataEnd = -1;
        if (dataStart < 0) {
            if (errno == ENXIO) {
                // Nothing but a hole up to the end of the file.
                struct stat st;
                if (fstat(source, &st) != 0) {
                    return false;
                }
                end = st.st_size > end ? st.st_size : end;
                break;
            }
            dataStart = offset;
        } else {
            dataEnd = lseek(source, dataStart, SEEK_HOLE);
            if (dataEnd <= dataStart) {
                dataEnd = -1; // no usable answer: to the end
            }
        }
        off_t at = dataStart;
        bool atEof = false;
        while (dataEnd < 0 || at < dataEnd) {
            size_t want = block.size();
            if (dataEnd >= 0 && static_cast<off_t>(want) > dataEnd - at) {
                want = static_cast<size_t>(dataEnd - at);
            }
            const ssize_t n = ::pread(source, block.data(), want, at);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return false;
            }
            if (n == 0) {
                atEof = true;
                break;
            }
            if (!pwriteAll(target, block.data(), static_cast<size_t>(n), at)) {
                return false;
            }
            at += n;
        }
        end = at > end ? at : end;
        if (atEof) {
            break;
        }
        offset = at;
    }
    return ftruncate(target, end) == 0;
}

std::string randomSuffix()
{
    static thread_local std::mt19937_64 random(std::random_device{}() ^ (static_cast<uint64_t>(getpid()) << 32));
    std::string suffix;
    for (size_t i = 0; i < kNameRandomLength; ++i) {
        suffix += kNameChars[random() % (sizeof(kNameChars) - 1)];
    }
    return suffix;
}

// What every temporary name of `target` starts with: ".<file name>." and the
// mark, the file name cut where the whole name would grow too long.
std::string temporaryPrefix(const std::string &target)
{
    const size_t fixed = 2 + (sizeof(kNameMark) - 1) + kNameRandomLength;
    return "." + baseName(target).substr(0, kNameMax - fixed) + "." + kNameMark;
}

// Whether `name` is one of this writer's temporary names for `prefix`: the
// prefix and exactly twelve letters or digits.
bool isTemporaryName(const std::string &name, const std::string &prefix)
{
    if (name.size() != prefix.size() + kNameRandomLength || name.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    for (size_t i = prefix.size(); i < name.size(); ++i) {
        if (strchr(kNameChars, name[i]) == nullptr) {
            return false;
        }
    }
    return true;
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes the temporary files of `prefix` in `directory` whose writers are
// gone: regular files of the writer's own name form with no other name (a
// hard link is someone's file) on which no one holds the writer's lock. One
// that cannot be opened or checked is left alone.
void removeStaleTemporaries(const std::string &directory, const std::string &prefix)
{
    const int dirFd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        return;
    }
    DIR *dir = fdopendir(dirFd);
    if (dir == nullptr) {
        ::close(dirFd);
        return;
    }
    std::vector<std::string> candidates;
    while (struct dirent *entry = readdir(dir)) {
        if (isTemporaryName(entry->d_name, prefix)) {
            candidates.emplace_back(entry->d_name);
        }
    }
    for (const std::string &name : candidates) {
        // Only regular files are opened: opening a device may act on it.
        struct stat first;
        if (fstatat(dirFd, name.c_str(), &first, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(first.st_mode)) {
            continue;
        }
        const int fd = openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        struct stat opened;
        struct stat named;
        if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_nlink == 1
            && flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &opened) == 0 && opened.st_nlink == 1
            && fstatat(dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(opened, named)) {
            unlinkat(dirFd, name.c_str(), 0);
        }
        ::close(fd);
    }
    closedir(dir);
}

// The temporary file of one rewrite: locked from its creation on, nameless
// where the filesystem allows it. Discarded (closed, and its name removed)
// unless the rewrite takes it over.
struct Temporary {
    int fd = -1;
    std::string path; // empty while it has no name

    Temporary() = default;
    Temporary(const Temporary &) = delete;
    Temporary &operator=(const Temporary &) = delete;
    ~Temporary() { discard(); }

    bool create(const std::string &directory, const std::string &prefix)
    {
        fd = open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) {
            // No one else can reach it: the lock is taken at once.
            flock(fd, LOCK_EX);
            return true;
        }
        // No nameless files here: a named one, locked before it is used.
        // A dead writer's cleanup may take the name away before the lock
        // is held; then another name is tried.
        for (int tries = 0; tries < kNameTries; ++tries) {
            const std::string name = directory + "/" + prefix + randomSuffix();
            fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0) {
                if (errno == EEXIST) {
                    continue;
                }
                return false;
            }
            path = name;
            struct stat opened;
            struct stat named;
            if (flock(fd, LOCK_EX) == 0 && fstat(fd, &opened) == 0 && lstat(path.c_str(), &named) == 0
                && sameFile(opened, named)) {
                return true;
            }
            ::close(fd);
            fd = -1;
            path.clear();
        }
        errno = EEXIST;
        return false;
    }

    // Gives a nameless file a name beside its target.
    bool publish(const std::string &directory, const std::string &prefix)
    {
        if (!path.empty()) {
            return true;
        }
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        for (int tries = 0; tries < kNameTries; ++tries) {
            const std::string name = directory + "/" + prefix + randomSuffix();
            // Linking a descriptor itself needs CAP_DAC_READ_SEARCH; the
            // descriptor's entry in /proc does not.
            if (linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0
                || ((errno == ENOENT || errno == EPERM)
                    && linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)) {
                path = name;
                return true;
            }
            if (errno != EEXIST) {
                return false;
            }
        }
        errno = EEXIST;
        return false;
    }

    void close()
    {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }

    void discard()
    {
        // The name goes while the lock is still held.
        if (!path.empty()) {
            unlink(path.c_str());
            path.clear();
        }
        close();
    }
};

} // namespace

bool SafeFileWriter::resolveTarget(const std::string &path, std::string &target, int *error)
{
    if (path.empty()) {
        return fail(error, ENOENT);
    }
    std::string current = path;
    for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
        struct stat st;
        if (lstat(current.c_str(), &st) != 0) {
            if (errno == ENOENT) {
                target = current;
                return true;
            }
            return fail(error, errno);
        }
        if (!S_ISLNK(st.st_mode)) {
            target = current;
            return true;
        }
        std::vector<char> buffer(PATH_MAX + 1);
        const ssize_t len = readlink(current.c_str(), buffer.data(), buffer.size() - 1);
        if (len < 0) {
            return fail(error, errno);
        }
        const std::string link(buffer.data(), static_cast<size_t>(len));
        if (!link.empty() && link[0] == '/') {
            current = link;
        } else {
            current = dirName(current) + "/" + link;
        }
    }
    return fail(error, ELOOP);
}

bool SafeFileWriter::replace(const std::string &path, const std::function<bool(int)> &fill, int *error,
                             mode_t newFileMode)
{
    std::string target;
    if (!resolveTarget(path, target, error)) {
        return false;
    }

    struct stat old;
    bool exists = false;
    if (stat(target.c_str(), &old) == 0) {
        if (!S_ISREG(old.st_mode)) {
            return fail(error, S_ISDIR(old.st_mode) ? EISDIR : EINVAL);
        }
        exists = true;
    } else if (errno != ENOENT) {
        return fail(error, errno);
    }

    const std::string directory = dirName(target);
    const std::string prefix = temporaryPrefix(target);
    removeStaleTemporaries(directory, prefix);

    Temporary temp;
    if (!temp.create(directory, prefix)) {
        return fail(error, errno);
    }
    auto abandon = [&](int value) {
        temp.discard();
        return fail(error, value);
    };

    if (!fill(temp.fd)) {
        return abandon(errno);
    }
    if (exists) {
        struct stat mine;
        if (fstat(temp.fd, &mine) != 0) {
            return abandon(errno);
        }
        // The owner first: a change of owner may clear set-id bits.
        if ((mine.st_uid != old.st_uid || mine.st_gid != old.st_gid)
            && fchown(temp.fd, old.st_uid, old.st_gid) != 0) {
            return abandon(errno);
        }
        if (fchmod(temp.fd, old.st_mode & 07777) != 0) {
            return abandon(errno);
        }
    } else if (fchmod(temp.fd, newFileMode & ~currentUmask() & 07777) != 0) {
        return abandon(errno);
    }
    if (fsync(temp.fd) != 0) {
        return abandon(errno);
    }
    // Complete: it gets a name (when it has none yet) only now.
    if (!temp.publish(directory, prefix)) {
        return abandon(errno);
    }
    if (rename(temp.path.c_str(), target.c_str()) != 0) {
        return abandon(errno);
    }
    temp.path.clear();
    // Closing a descriptor whose data was synced cannot lose it; the lock
    // goes with it.
    temp.close();

    // The rename itself is made durable by syncing the directory. The new file
    // is in place at this point, so a failure here cannot be undone; the data
    // was synced above.
    const int dirFd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

bool SafeFileWriter::writeFile(const std::string &path, const char *data, size_t size,
                               int *error, mode_t newFileMode)
{
    return replace(path, [data, size](int fd) { return pwriteAll(fd, data, size, 0); }, error, newFileMode);
}

bool SafeFileWriter::writeFromDescriptor(const std::string &path, int source, int *error, mode_t newFileMode)
{
    return replace(path, [source](int fd) { return copySparse(source, fd); }, error, newFileMode);
}

bool SafeFileWriter::writeFile(const std::string &path, const std::string &data,
                               int *error, mode_t newFileMode)
{
    return writeFile(path, data.data(), data.size(), error, newFileMode);
}

bool SafeFileWriter::writeFile(const QString &path, const QByteArray &data,
                               QString *errorText, mode_t newFileMode)
{
    int error = 0;
    const QByteArray localPath = path.toLocal8Bit();
    if (writeFile(std::string(localPath.constData(), static_cast<size_t>(localPath.size())),
                  data.constData(), static_cast<size_t>(data.size()), &error, newFileMode)) {
        return true;
    }
    if (errorText != nullptr) {
        *errorText = QString::fromLocal8Bit(strerror(error));
    }
    return false;
}

std::string SafeFileWriter::errorText(int error)
{
    return strerror(error);
}

#include "SafeFileWriter.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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

bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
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
    }
    return true;
}

bool fail(int *error, int value)
{
    if (error != nullptr) {
        *error = value;
    }
    return false;
}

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

bool SafeFileWriter::writeFile(const std::string &path, const char *data, size_t size,
                               int *error, mode_t newFileMode)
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
    std::string tempPath = directory + "/." + baseName(target) + ".XXXXXX";
    std::vector<char> tempName(tempPath.begin(), tempPath.end());
    tempName.push_back('\0');
    const int fd = mkostemp(tempName.data(), O_CLOEXEC);
    if (fd < 0) {
        return fail(error, errno);
    }
    tempPath.assign(tempName.data());

    auto abandon = [&](int value, bool closeFd) {
        if (closeFd) {
            close(fd);
        }
        unlink(tempPath.c_str());
        return fail(error, value);
    };

    if (!writeAll(fd, data, size)) {
        return abandon(errno, true);
    }
    if (exists) {
        struct stat mine;
        if (fstat(fd, &mine) != 0) {
            return abandon(errno, true);
        }
        // The owner first: a change of owner may clear set-id bits.
        if ((mine.st_uid != old.st_uid || mine.st_gid != old.st_gid)
            && fchown(fd, old.st_uid, old.st_gid) != 0) {
            return abandon(errno, true);
        }
        if (fchmod(fd, old.st_mode & 07777) != 0) {
            return abandon(errno, true);
        }
    } else if (fchmod(fd, newFileMode & ~currentUmask() & 07777) != 0) {
        return abandon(errno, true);
    }
    if (fsync(fd) != 0) {
        return abandon(errno, true);
    }
    if (close(fd) != 0) {
        return abandon(errno, false);
    }
    if (rename(tempPath.c_str(), target.c_str()) != 0) {
        return abandon(errno, false);
    }

    // The rename itself is made durable by syncing the directory. The new file
    // is in place at this point, so a failure here cannot be undone; the data
    // was synced above.
    const int dirFd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    return true;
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

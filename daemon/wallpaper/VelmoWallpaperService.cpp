// GIO first: its headers use the word that Qt defines as a keyword.
#include <gio/gio.h>

#include "VelmoWallpaperService.h"

#include "CallerContext.h"
#include "CallerFileOpener.h"
#include "SafeFileWriter.h"
#include "VelmoWallpaperAdaptor.h"
#include "velmo_unit_log.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QVariant>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

static const velmo_log_unit log_unit = { VELMO_LOG_SRC_DAEMON, "wallpaper", "wallpaper/VelmoWallpaperService" };

// The dconf helpers log through the platform's older, shorter call (velmo_log).

namespace {

const char kProfileDir[] = "/etc/dconf/profile";
const char kProfile[] = "/etc/dconf/profile/user";
const char kKeyDir[] = "/etc/dconf/db/local.d";
const char kLockDir[] = "/etc/dconf/db/local.d/locks";
const char kKeyFile[] = "/etc/dconf/db/local.d/01-bgset";
const char kLockFile[] = "/etc/dconf/db/local.d/locks/01-lockbgset";
const char kLocalDb[] = "/etc/dconf/db/local";
const char kCopyDir[] = "/etc/velmo/sm_backgrounds";
const char kSystemBackgrounds[] = "/usr/share/backgrounds/";
const char kUserDbLine[] = "user-db:user";
const char kSystemDbLine[] = "system-db:local";
const size_t kPathBufferSize = 4096;
const size_t kLineBufferSize = 1024;
const useconds_t kUpdatePauseUs = 600 * 1000;

// Whether "/etc/dconf/db/local" could be read before the last compile.
bool localDbExisted = false;

// Makes sure a directory exists: created (with its parents) with mode 0777
// less the umask when it cannot be opened.
void ensureDir(const std::string &dir)
{
    DIR *d = opendir(dir.c_str());
    if (d) {
        closedir(d);
        return;
    }
    for (size_t pos = dir.find('/', 1); pos != std::string::npos; pos = dir.find('/', pos + 1))
        mkdir(dir.substr(0, pos).c_str(), 0777);
    mkdir(dir.c_str(), 0777);
}

bool writeWhole(const char *path, const std::string &data)
{
    return SafeFileWriter::writeFile(std::string(path), data);
}

bool exists(const char *path)
{
    struct stat st;
    return lstat(path, &st) == 0;
}

void runCommand(const char *command)
{
    // Constant texts; the result is not looked at.
    (void)system(command);
}

int initDconf()
{
    FILE *in = fopen(kProfile, "re");
    bool rewrite = true;
    if (!in && errno != ENOENT)
        return -1;
    if (in) {
        // The whole profile, so that a rewrite keeps every byte of it.
        std::string content;
        char block[4096];
        size_t n;
        while ((n = fread(block, 1, sizeof(block), in)) > 0)
            content.append(block, n);
        const bool readFailed = ferror(in) != 0;
        fclose(in);

        // Lines as a 1024-byte line buffer reads them, without the newline.
        bool userFirst = false;
        bool systemFound = false;
        for (size_t pos = 0; pos < content.size();) {
            const size_t nl = content.find('\n', pos);
            size_t end = nl == std::string::npos ? content.size() : nl + 1;
            if (end - pos > kLineBufferSize - 1)
                end = pos + kLineBufferSize - 1;
            std::string line = content.substr(pos, end - pos);
            if (!line.empty() && line.back() == '\n')
                line.pop_back();
            if (pos == 0) {
                userFirst = line == kUserDbLine;
                if (!userFirst)
                    break;
            } else if (line == kSystemDbLine) {
                systemFound = true;
                break;
            }
            pos = end;
        }
        if (userFirst && systemFound) {
            rewrite = false;
        } else if (userFirst) {
            // A profile that could not be read whole is not rewritten; a
            // last line without its newline gets one, so the added line
            // stays a line of its own.
            if (!content.empty() && content.back() != '\n')
                content += '\n';
            if (readFailed || !writeWhole(kProfile, content + kSystemDbLine + "\n")) {
                velmo_log(VELMO_LOG_SRC_DAEMON, 0, __func__, "failed to init bgset conf, can not append user profile\n");
                return -1;
            }
            rewrite = false;
        }
    }
    if (rewrite) {
        ensureDir(kProfileDir);
        if (!writeWhole(kProfile, std::string(kUserDbLine) + "\n" + kSystemDbLine + "\n")) {
            velmo_log(VELMO_LOG_SRC_DAEMON, 0, __func__, "failed to init bgset conf, can not write user profile\n");
            return -1;
        }
    }
    ensureDir(kKeyDir);
    ensureDir(kLockDir);
    const int fd = open(kLocalDb, O_RDONLY | O_CLOEXEC);
    localDbExisted = fd >= 0;
    if (fd >= 0)
        close(fd);
    return 0;
}

int lockMateBgset()
{
    if (!writeWhole(kLockFile, "/org/mate/desktop/background/picture-filename\n")) {
        velmo_log(VELMO_LOG_SRC_DAEMON, 0, __func__, "failed to lock bgset, can not write lock file\n");
        return -1;
    }
    return 0;
}

// A dconf string: single quotes, a quote or backslash escaped.
std::string dconfString(const std::string &text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\'' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "'";
}

// The copy of the image (open as fd) in the backgrounds folder under its
// file name; empty on failure. A failed copy leaves an earlier file of the
// same name whole.
std::string copyImageToSmBackgrounds(const std::string &path, int fd)
{
    ensureDir(kCopyDir);
    const size_t slash = path.rfind('/');
    const std::string target =
        std::string(kCopyDir) + "/" + (slash == std::string::npos ? path : path.substr(slash + 1));
    if (target.size() >= kPathBufferSize)
        return std::string();

    // An image that already lies there under its own name stays as it is.
    struct stat src, dst;
    if (fstat(fd, &src) == 0 && stat(target.c_str(), &dst) == 0 && src.st_dev == dst.st_dev &&
        src.st_ino == dst.st_ino)
        return target;

    // Streamed block by block: an image of any size costs the daemon one
    // block of memory.
    if (!SafeFileWriter::writeFromDescriptor(target, fd, nullptr, 0644))
        return std::string();
    return target;
}

// `path` names the image as the caller gave it, `fd` is the file opened for
// it. Whether it is one of the system's images is judged by the file that
// was opened, not by the text: the key then names that file, so that no
// "..", and no link the caller may change, stands between the locked key
// and the image.
int setMateBgPicture(const std::string &path, int fd)
{
    if (path.empty()) {
        velmo_log(VELMO_LOG_SRC_DAEMON, 0, __func__, "failed to set bgset, null image path\n");
        return -1;
    }
    std::string picture = openedPath(fd);
    if (picture.compare(0, strlen(kSystemBackgrounds), kSystemBackgrounds) != 0) {
        picture = copyImageToSmBackgrounds(path, fd);
        if (picture.empty()) {
            velmo_log(VELMO_LOG_SRC_DAEMON, 0, __func__, "failed to set bgset, null new image path\n");
            return -1;
        }
    }
    const std::string content =
        "[org/mate/desktop/background]\npicture-filename=" + dconfString(picture) + "\n";
    if (!writeWhole(kKeyFile, content)) {
        velmo_log(VELMO_LOG_SRC_DAEMON, 0, __func__, "failed to set bgset, can not write bgset file\n");
        return -1;
    }
    return 0;
}

// Asks the account service to clear every user's own background choice.
// Failures, an absent service included, are passed over quietly.
void resetUsersBackgroundFile(const QString &connectionName)
{
    QDBusConnection bus(connectionName);
    if (!bus.isConnected())
        bus = QDBusConnection::systemBus();
    const QString service = QStringLiteral("org.freedesktop.Accounts");
    QDBusMessage list = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/Accounts"),
                                                       QStringLiteral("org.freedesktop.Accounts"),
                                                       QStringLiteral("ListCachedUsers"));
    const QDBusMessage reply = bus.call(list);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return;
    const QDBusArgument arg = reply.arguments().first().value<QDBusArgument>();
    if (arg.currentType() != QDBusArgument::ArrayType)
        return;
    QList<QDBusObjectPath> users;
    arg >> users;
    for (const QDBusObjectPath &user : qAsConst(users)) {
        QDBusMessage set = QDBusMessage::createMethodCall(service, user.path(),
                                                          QStringLiteral("org.freedesktop.Accounts.User"),
                                                          QStringLiteral("SetBackgroundFile"));
        set.setArguments({QString()});
        (void)bus.call(set);
    }
}

// The new settings take effect: compile, let dconf settle, then reset the
// users' own choices.
void updateAndResetUsers(const QString &connectionName)
{
    runCommand("dconf update");
    usleep(kUpdatePauseUs);
    resetUsersBackgroundFile(connectionName);
}

bool hasControlCharacter(const QByteArray &text)
{
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f)
            return true;
    }
    return false;
}

} // namespace

VelmoWallpaperService::VelmoWallpaperService(QObject *parent)
    : BaseService(parent)
{
    new VelmoWallpaperAdaptor(this);
}

VelmoWallpaperService::~VelmoWallpaperService() = default;

int VelmoWallpaperService::permit(const char *func, CallerContext &caller)
{
    const int ret = checkBothPermissions(caller);
    if (ret != 0)
        VELMO_LOG(VELMO_LOG_ERROR, func, "There is no permission to call this interface, permission=%d", ret);
    return ret;
}

bool VelmoWallpaperService::isImageFile(const QString &path, int fd)
{
    char head[8192];
    ssize_t n;
    while ((n = pread(fd, head, sizeof(head), 0)) < 0 && errno == EINTR) {
    }
    if (n < 0)
        n = 0;
    const QByteArray name = path.toUtf8();
    gboolean uncertain = FALSE;
    gchar *type = g_content_type_guess(name.constData(), reinterpret_cast<const guchar *>(head),
                                       static_cast<gsize>(n), &uncertain);
    gchar *mime = type ? g_content_type_get_mime_type(type) : nullptr;
    const bool image = mime && strncmp(mime, "image/", 6) == 0;
    g_free(mime);
    g_free(type);
    return image;
}

int VelmoWallpaperService::globalSet(const QString &path)
{
    CallerContext caller;
    int ret = permit(__func__, caller);
    if (ret != 0)
        return ret;
    const QByteArray raw = path.toUtf8();
    // The path becomes a value in the system dconf database: it may not
    // carry line breaks or other control characters there.
    if (hasControlCharacter(raw)) {
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "The file[%s] is not an image and cannot be set as a wallpaper", raw.constData());
        return -105;
    }
    // The image is read only as the caller could read it: with its uid and
    // the groups its connection has.
    int error = 0;
    FileAccessIdentity id;
    const int fd = raw.isEmpty() || !callerFsIdentity(&caller, id) ? -1 : openFileAs(id, raw.toStdString(), &error);
    if (fd < 0) {
        velmo_log(VELMO_LOG_SRC_DAEMON, 0, __func__, "failed to set bgset, can not access image file %s\n", raw.constData());
        return -1;
    }
    if (!isImageFile(path, fd)) {
        close(fd);
        VELMO_LOG(VELMO_LOG_ERROR, __func__, "The file[%s] is not an image and cannot be set as a wallpaper", raw.constData());
        return -105;
    }

    ret = initDconf();
    if (ret == 0)
        ret = lockMateBgset();
    if (ret == 0)
        ret = setMateBgPicture(raw.toStdString(), fd);
    close(fd);
    if (ret != 0)
        return -1;

    updateAndResetUsers(connectionName());
    if (!localDbExisted)
        runCommand("killall -9 dravo-qt-desktop");
    return 0;
}

int VelmoWallpaperService::globalUnset()
{
    CallerContext caller;
    const int ret = permit(__func__, caller);
    if (ret != 0)
        return ret;
    if (exists(kLockFile) && unlink(kLockFile) != 0) {
        velmo_log(VELMO_LOG_SRC_DAEMON, 0, __func__, "failed to unlock bgset, can not remove lock file\n");
        return -1;
    }
    if (exists(kKeyFile) && unlink(kKeyFile) != 0) {
        velmo_log(VELMO_LOG_SRC_DAEMON, 0, __func__, "failed to unlock bgset, can not remove bgset file\n");
        return -1;
    }
    updateAndResetUsers(connectionName());
    return 0;
}

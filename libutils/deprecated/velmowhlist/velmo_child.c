/* The older whitelist interface's child runner: fork, exec of an argument
 * vector, standard output into a memory file, wait by pid. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "velmo_child.h"

extern char **environ;

/* The first executable regular file named `name` in the directories of
 * $PATH, as a heap path; NULL (errno ENOENT or ENOMEM) when there is none.
 * Looked up before the fork: the child may not allocate. */
static char *search_path(const char *name)
{
    if (strchr(name, '/') != NULL)
        return strdup(name);
    const char *path = getenv("PATH");
    if (path == NULL || *path == '\0')
        path = "/usr/local/bin:/usr/bin:/bin";
    const size_t name_len = strlen(name);
    for (const char *dir = path;; ++dir) {
        const char *end = strchrnul(dir, ':');
        const size_t dir_len = (size_t)(end - dir);
        char *candidate = malloc(dir_len + name_len + 3);
        if (candidate == NULL)
            return NULL;
        if (dir_len == 0) {
            candidate[0] = '.';
            candidate[1] = '/';
            memcpy(candidate + 2, name, name_len + 1);
        } else {
            memcpy(candidate, dir, dir_len);
            candidate[dir_len] = '/';
            memcpy(candidate + dir_len + 1, name, name_len + 1);
        }
        struct stat st;
        if (stat(candidate, &st) == 0 && S_ISREG(st.st_mode) && access(candidate, X_OK) == 0)
            return candidate;
        free(candidate);
        if (*end == '\0')
            break;
        dir = end;
    }
    errno = ENOENT;
    return NULL;
}

/* In the child: async-signal-safe calls only, and no return. */
static void child_exec(const char *file, char *const argv[], char *const envp[], int out_fd,
                       int discard_stderr)
{
    if (out_fd == STDOUT_FILENO) {
        if (fcntl(out_fd, F_SETFD, 0) != 0)
            _exit(127);
    } else if (dup2(out_fd, STDOUT_FILENO) < 0) {
        _exit(127);
    }
    if (discard_stderr) {
        int null_fd = open("/dev/null", O_WRONLY);
        if (null_fd >= 0 && null_fd != STDERR_FILENO) {
            dup2(null_fd, STDERR_FILENO);
            close(null_fd);
        }
    }
    execve(file, argv, envp);
    _exit(127);
}

int velmo_child_run(char *const argv[], char *const envp[], int flags, int *out_fd, int *status)
{
    if (argv == NULL || argv[0] == NULL || out_fd == NULL || status == NULL) {
        errno = EINVAL;
        return VELMO_CHILD_NOT_STARTED;
    }
    char *file = (flags & VELMO_CHILD_SEARCH_PATH) ? search_path(argv[0]) : strdup(argv[0]);
    if (file == NULL)
        return VELMO_CHILD_NOT_STARTED;
    int fd = memfd_create("velmo-child-output", MFD_CLOEXEC);
    if (fd < 0) {
        int saved = errno;
        free(file);
        errno = saved;
        return VELMO_CHILD_NOT_STARTED;
    }
    pid_t pid = fork();
    if (pid == 0)
        child_exec(file, argv, envp != NULL ? envp : environ, fd,
                   (flags & VELMO_CHILD_DISCARD_STDERR) != 0);
    int saved = errno;
    free(file);
    if (pid < 0) {
        close(fd);
        errno = saved;
        return VELMO_CHILD_NOT_STARTED;
    }
    int wstatus = 0;
    pid_t waited;
    do {
        waited = waitpid(pid, &wstatus, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited != pid) {
        saved = errno;
        close(fd);
        *status = (int)waited;
        errno = saved;
        return VELMO_CHILD_WAIT_FAILED;
    }
    /* The child wrote through the same open file: its offset is at the end. */
    if (lseek(fd, 0, SEEK_SET) != 0) {
        saved = errno;
        close(fd);
        *status = wstatus;
        errno = saved;
        return VELMO_CHILD_WAIT_FAILED;
    }
    *status = wstatus;
    *out_fd = fd;
    return 0;
}

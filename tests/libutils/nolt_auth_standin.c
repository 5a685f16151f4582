/* Test stand-in for the framework's package authorisation tool nolt_auth,
 * installed first on PATH by the tests (never with the product).
 *
 * It appends its arguments (TAB-separated, one line per run) to DIR/calls,
 * puts its process id into DIR/pid, copies the request record it read to
 * DIR/request and describes the request file ("uid=U mode=OCTAL size=N
 * links=N") in DIR/request-file, and writes a result record as DIR/settings
 * chooses, into the
 * result file in place when one is there (so a FIFO there holds it up,
 * whatever fs.protected_fifos says), else into a new one; DIR is
 * $NOLT_AUTH_STANDIN_DIR or
 * /run/nolt-auth-standin. Settings, one "key=value" a line:
 *   verdict=N          the verdict (default 1)
 *   pid=N              the result's pid (default: the request's)
 *   cookie=other       a cookie other than the request's (default: the request's)
 *   length=N           write only the first N bytes of the record (default 16)
 *   result=none        write no result file at all
 *   owner=UID          hand the result file to that user afterwards
 *   mode=OCTAL         set the result file's mode afterwards
 *   forged_by=UID      last, as that user (no groups), rewrite the verdict in
 *                      the result file to 1 where that user may write it
 *                      (another local user forging a verdict); DIR/forged
 *                      is created when that worked
 *   request_swap=1     put a new file (content "swapped") in the request
 *                      file's place after reading it
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <grp.h>
#include <stddef.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "nolt_auth_proto.h"

static char dir[512];

static FILE *open_in_dir(const char *name, const char *mode)
{
    char path[600];
    snprintf(path, sizeof(path), "%s/%s", dir, name);
    return fopen(path, mode);
}

/* Another user's attempt on the verdict: in a child of that uid, open the
 * result file for writing and put 1 into its verdict field. DIR/forged
 * tells that it worked. */
static void forge_verdict(uid_t uid)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, NULL) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)
            _exit(1);
        int fd = open(NOLT_AUTH_RESULT_PATH, O_WRONLY);
        int32_t forged = 1;
        _exit(fd >= 0 && pwrite(fd, &forged, sizeof(forged), offsetof(nolt_auth_result, result)) ==
                                 (ssize_t)sizeof(forged)
                  ? 0
                  : 1);
    }
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        FILE *mark = open_in_dir("forged", "w");
        if (mark)
            fclose(mark);
    }
}

int main(int argc, char **argv)
{
    const char *env = getenv("NOLT_AUTH_STANDIN_DIR");
    snprintf(dir, sizeof(dir), "%s", env && *env ? env : "/run/nolt-auth-standin");

    FILE *calls = open_in_dir("calls", "a");
    if (calls) {
        for (int i = 0; i < argc; i++)
            fprintf(calls, "%s%s", i ? "\t" : "", argv[i]);
        fputc('\n', calls);
        fclose(calls);
    }

    FILE *self = open_in_dir("pid", "w");
    if (self) {
        fprintf(self, "%d\n", (int)getpid());
        fclose(self);
    }

    nolt_auth_request request;
    memset(&request, 0, sizeof(request));
    int fd = open(NOLT_AUTH_REQUEST_PATH, O_RDONLY);
    struct stat request_st;
    if (fd < 0 || fstat(fd, &request_st) != 0 ||
        read(fd, &request, sizeof(request)) != (ssize_t)sizeof(request)) {
        fprintf(stderr, "nolt_auth stand-in: cannot read %s\n", NOLT_AUTH_REQUEST_PATH);
        return 2;
    }
    close(fd);
    FILE *described = open_in_dir("request-file", "w");
    if (described) {
        fprintf(described, "uid=%u mode=%04o size=%lld links=%lu\n", (unsigned)request_st.st_uid,
                (unsigned)(request_st.st_mode & 07777), (long long)request_st.st_size,
                (unsigned long)request_st.st_nlink);
        fclose(described);
    }
    FILE *copy = open_in_dir("request", "w");
    if (copy) {
        fwrite(&request, sizeof(request), 1, copy);
        fclose(copy);
    }

    nolt_auth_result result = { request.pid, 1, request.cookie };
    long length = sizeof(result), owner = -1, mode = -1;
    int write_result = 1;
    long forger = -1;
    int swap_request = 0;
    FILE *settings = open_in_dir("settings", "r");
    char line[256];
    while (settings && fgets(line, sizeof(line), settings)) {
        line[strcspn(line, "\n")] = '\0';
        char *value = strchr(line, '=');
        if (!value)
            continue;
        *value++ = '\0';
        if (strcmp(line, "verdict") == 0)
            result.result = (int32_t)strtol(value, NULL, 10);
        else if (strcmp(line, "pid") == 0)
            result.pid = (int32_t)strtol(value, NULL, 10);
        else if (strcmp(line, "cookie") == 0 && strcmp(value, "other") == 0)
            result.cookie = request.cookie ^ 0x5a5aULL;
        else if (strcmp(line, "length") == 0)
            length = strtol(value, NULL, 10);
        else if (strcmp(line, "result") == 0 && strcmp(value, "none") == 0)
            write_result = 0;
        else if (strcmp(line, "owner") == 0)
            owner = strtol(value, NULL, 10);
        else if (strcmp(line, "mode") == 0)
            mode = strtol(value, NULL, 8);
        else if (strcmp(line, "forged_by") == 0)
            forger = strtol(value, NULL, 10);
        else if (strcmp(line, "request_swap") == 0 && strcmp(value, "1") == 0)
            swap_request = 1;
    }
    if (swap_request) {
        int swapped = -1;
        if (unlink(NOLT_AUTH_REQUEST_PATH) == 0)
            swapped = open(NOLT_AUTH_REQUEST_PATH, O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (swapped < 0 || write(swapped, "swapped", 7) != 7)
            return 2;
        close(swapped);
    }
    if (settings)
        fclose(settings);
    if (!write_result)
        return 0;

    if (length < 0 || length > (long)sizeof(result))
        length = sizeof(result);
    fd = open(NOLT_AUTH_RESULT_PATH, O_WRONLY | O_TRUNC);
    if (fd < 0 && errno == ENOENT)
        fd = open(NOLT_AUTH_RESULT_PATH, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || write(fd, &result, (size_t)length) != (ssize_t)length) {
        fprintf(stderr, "nolt_auth stand-in: cannot write %s\n", NOLT_AUTH_RESULT_PATH);
        return 2;
    }
    close(fd);
    if (owner >= 0 && chown(NOLT_AUTH_RESULT_PATH, (uid_t)owner, (gid_t)owner) != 0)
        return 2;
    if (mode >= 0 && chmod(NOLT_AUTH_RESULT_PATH, (mode_t)mode) != 0)
        return 2;
    if (forger >= 0)
        forge_verdict((uid_t)forger);
    return 0;
}

/*
 * Small helpers that answer with plain return codes or heap results and keep no state of their own
 * between calls. The first group reads a process link, checks the text of network rules and asks
 * libkmod for a module's name. The PAM group runs one login per call: a data record on the
 * caller's stack goes through authenticate into the PAM handle, comes back in the conversation
 * callback, and carries the password in and the first message out. The wheel group searches the C
 * library's group entry. The define has to stand before the first include to take effect.
 */
#define _GNU_SOURCE
#include "velmo_system_utils.h"

#include <arpa/inet.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <libkmod.h>

#include "rvb_kmod.h"
#include "velmo_unit_log.h"

#ifdef VELMO_WITH_PAM_AUTH
#include <grp.h>
#include <pwd.h>
#endif

/* Built into the daemon and the client library alike; its lines carry the
 * daemon's source id in both. */
static const velmo_log_unit log_unit = { VELMO_LOG_SRC_DAEMON, "utils", "foundation/utils/velmo_system_utils" };

int velmo_get_system_boot_mode(void)
{
    return 0;
}

/* readlink goes into a work buffer first, so buf is written only once the whole target is known to
   fit. */
int velmo_get_program_path(int pid, char *buf, size_t size)
{
    if (buf == NULL || size < VELMO_PROGRAM_PATH_MIN)
        return -1;

    /* 32 bytes hold the longest case: 6 for "/proc/", up to 11 for an int, 4 for "/exe" and the
       NUL make 22. */
    char link[32];
    snprintf(link, sizeof link, "/proc/%d/exe", pid);

    /* Read with room for one byte more than any path, so that a target that
     * fills the work buffer is known to be incomplete. */
    const size_t work_size = PATH_MAX + 1;
    char *target = malloc(work_size);
    if (target == NULL)
        return -1;
    ssize_t n = readlink(link, target, work_size);
    /* Equality with size is refused too, since the NUL needs a byte: with size 256 a target of 255
       bytes fits and one of 256 does not. */
    if (n < 0 || (size_t)n >= work_size || (size_t)n >= size) {
        /* Unreadable, or a target that does not fit: a cut path would name
         * another program. */
        free(target);
        return -1;
    }
    memcpy(buf, target, (size_t)n);
    /* readlink writes no terminator, so it is added here. */
    buf[n] = '\0';
    free(target);
    return 0;
}

int velmo_check_net_protocol(const char *protocol)
{
    if (protocol == NULL || strlen(protocol) > 16)
        return -1;
    static const char *const known[] = { "tcp", "udp", "icmp", "all" };
    for (size_t i = 0; i < sizeof known / sizeof known[0]; i++) {
        /* Whole words are compared, so "tcp6" or "tcp " is refused. */
        if (strcasecmp(protocol, known[i]) == 0)
            return 0;
    }
    return -1;
}

/* inet_pton takes only the full four-part decimal form, so short forms such as "10.1" fail. */
static int is_ipv4(const char *text)
{
    struct in_addr addr;
    return inet_pton(AF_INET, text, &addr) == 1;
}

int velmo_check_net_ip(const char *ip)
{
    if (ip == NULL)
        return -1;
    if (strcasecmp(ip, "all") == 0)
        return 0;
    /* The text is cut at the dash below, which must not happen in the caller's string. */
    char *copy = strdup(ip);
    if (copy == NULL)
        return -1;
    const char *tested = copy;
    int rc = 0;
    char *dash = strchr(copy, '-');
    if (dash != NULL) {
        *dash = '\0';
        if (!is_ipv4(copy))
            rc = -1;
        tested = dash + 1;
    }
    if (rc == 0 && !is_ipv4(tested))
        rc = -1;
    free(copy);
    return rc;
}

/* Walks the list number by number, with floor as the lowest value the next number may have. For
   "443,1000:2000", 443 passes and the comma keeps floor at 0, 1000 passes and the colon raises
   floor to 1000, then 2000 passes and the end of the text returns 0. "2000:1000" stops at 1000,
   which is below the floor of 2000. */
int velmo_check_net_ports(const char *ports)
{
    if (ports == NULL)
        return -1;
    if (strcasecmp(ports, "all") == 0 || ports[0] == '\0')
        return 0;
    long floor = 0;
    const char *p = ports;
    for (;;) {
        char *end = NULL;
        long value = strtol(p, &end, 10);
        /* A floor of at least 0 also refuses negative numbers, and strtol clamps an overflowing
           number to a limit of long, which is out of range as well. */
        if (value > 65535 || value < floor)
            return -1;
        switch (*end) {
        case ',':
            floor = 0;
            break;
        case ':':
            floor = value;
            break;
        case '\0':
            return 0;
        default:
            return -1;
        }
        /* The end of the text has already returned, so this steps over a separator and stays
           inside the string. */
        p = end + 1;
    }
}

char *velmo_get_ko_name_from_path(const char *ko_path)
{
    /* Log lines carry this text as the function name, not the name of the function itself. */
    static const char func[] = "velmo_kmod_get_name_from_path_impl_v2";
    if (ko_path == NULL) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "Ko file is Null");
        return NULL;
    }
    struct kmod_ctx *ctx = kmod_new(NULL, NULL);
    if (ctx == NULL) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "Failed to kmod new\n");
        return NULL;
    }
    struct kmod_module *mod = NULL;
    if (kmod_module_new_from_path(ctx, ko_path, &mod) < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "Failed to new kmod from path: %s\n", ko_path);
        kmod_unref(ctx);
        return NULL;
    }
    /* The size matches the limit passed to the name lookup below, and the buffer is separate from
       the module object, so it outlives the unref calls. */
    char *name = calloc(1, VELMO_KO_NAME_SIZE);
    if (name == NULL) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "Failed to malloc\n");
    } else if (rvb_kmod_module_get_module_name(mod, NULL, VELMO_KO_NAME_SIZE, name) < 0) {
        VELMO_LOG(VELMO_LOG_ERROR, func, "Failed to get module really name for '%s'\n", ko_path);
        free(name);
        name = NULL;
    }
    /* Success and both failures above meet here; the module is released before the context it was
       created from. */
    kmod_module_unref(mod);
    kmod_unref(ctx);
    return name;
}

#ifdef VELMO_WITH_PAM_AUTH

#define VELMO_PAM_MAX_MESSAGES 32
#define VELMO_PASSWORD_MAX 4096
#define VELMO_MEMBER_NAME_MAX 4096

/* Wipes each answer before freeing it, because it may hold a copy of the password. */
static void drop_responses(struct pam_response *responses, int count)
{
    for (int i = 0; i < count; i++) {
        if (responses[i].resp != NULL) {
            explicit_bzero(responses[i].resp, strlen(responses[i].resp));
            free(responses[i].resp);
        }
    }
    free(responses);
}

/* Builds one answer per message. On success the array passes to PAM, which frees it; on failure it
   is dropped here and *resp is NULL once the array had been allocated. */
int velmo_pam_conv(int count, const struct pam_message **msgs, struct pam_response **resp,
                   velmo_authority_conv_data *data)
{
    if (count < 1 || count > VELMO_PAM_MAX_MESSAGES || data == NULL || msgs == NULL ||
        resp == NULL)
        return PAM_CONV_ERR;
    /* Zeroed, so that drop_responses can walk all count entries even when the loop stopped early. */
    struct pam_response *answers = calloc((size_t)count, sizeof *answers);
    if (answers == NULL)
        return PAM_BUF_ERR;
    data->responses = answers;
    for (int i = 0; i < count; i++) {
        const struct pam_message *m = msgs[i];
        answers[i].resp = NULL;
        answers[i].resp_retcode = 0;
        /* A NULL message is turned into style -1 and so ends in the default case. */
        switch (m != NULL ? m->msg_style : -1) {
        case PAM_PROMPT_ECHO_OFF:
            if (data->password != NULL) {
                /* PAM releases answers with free(), so it gets a heap copy and not the caller's
                   pointer. */
                answers[i].resp = strndup(data->password, VELMO_PASSWORD_MAX);
                if (answers[i].resp == NULL) {
                    drop_responses(answers, count);
                    data->responses = NULL;
                    *resp = NULL;
                    return PAM_BUF_ERR;
                }
            }
            break;
        case PAM_PROMPT_ECHO_ON:
            break;
        case PAM_ERROR_MSG:
        case PAM_TEXT_INFO:
            /* Only the first text is kept; later ones are ignored. The authenticate functions free
               it. */
            if (data->message == NULL && m->msg != NULL)
                data->message = strdup(m->msg);
            break;
        default:
            /* PAM does not take the answers of a failed conversation. */
            drop_responses(answers, count);
            data->responses = NULL;
            *resp = NULL;
            return PAM_CONV_ERR;
        }
    }
    *resp = answers;
    return PAM_SUCCESS;
}

static int conv_adapter(int count, const struct pam_message **msgs, struct pam_response **resp,
                        void *appdata)
{
    return velmo_pam_conv(count, msgs, resp, (velmo_authority_conv_data *)appdata);
}

/* Returns the PAM code of the first step that fails, or PAM_SUCCESS. */
static int authenticate(const char *user, const char *password, velmo_authority_conv_data *data)
{
    /* The handle keeps the pointer to data, which therefore has to live until pam_end. */
    struct pam_conv conv = { conv_adapter, data };
    pam_handle_t *handle = NULL;
    int rc = pam_start(VELMO_AUTHORITY_PAM_SERVICE, user, &conv, &handle);
    if (rc != PAM_SUCCESS) {
        printf("Failed to pam_start: %s(%d)\n", pam_strerror(handle, rc), rc);
        return rc;
    }
    (void)password;
    /* The password travels in data: this call reaches velmo_pam_conv through conv_adapter when a
       module prompts. */
    rc = pam_authenticate(handle, 0);
    if (rc != PAM_SUCCESS) {
        printf("Failed to pam_authenticate: %s(%d)\n", pam_strerror(handle, rc), rc);
    } else {
        /* A correct password is not enough: the account check can still refuse, for example for an
           expired account. */
        rc = pam_acct_mgmt(handle, 0);
        if (rc != PAM_SUCCESS)
            printf("Failed to pam_acct_mgmt: %s(%d)\n", pam_strerror(handle, rc), rc);
    }
    pam_end(handle, rc);
    return rc;
}

int velmo_authority_authenticate(const char *user, const char *password)
{
    velmo_authority_conv_data data = { password, NULL, NULL };
    int rc = authenticate(user, password, &data);
    free(data.message);
    return rc;
}

/* *out_message is cleared first, so it is NULL when PAM sent no text; otherwise the caller frees
   the copy. */
int velmo_authority_authenticate_msg(const char *user, const char *password, char **out_message)
{
    if (out_message != NULL)
        *out_message = NULL;
    velmo_authority_conv_data data = { password, NULL, NULL };
    int rc = authenticate(user, password, &data);
    data.responses = NULL; /* handed to PAM */
    if (out_message != NULL && data.message != NULL)
        *out_message = strdup(data.message);
    free(data.message);
    return rc;
}

static struct group *wheel_group(void)
{
    /* getgrnam may return NULL for a missing group without setting errno; clearing it keeps an
       older error out of the message. */
    errno = 0;
    struct group *gr = getgrnam("wheel");
    if (gr == NULL)
        printf("Failed to get group for %s: %s\n", "wheel", strerror(errno));
    /* The entry belongs to the C library: it is not freed, and a later group lookup may overwrite
       it. */
    return gr;
}

char **velmo_get_wheel_members(int *count)
{
    struct group *gr = wheel_group();
    if (gr == NULL)
        return NULL;
    int n = 0;
    for (char **m = gr->gr_mem; m != NULL && *m != NULL; m++) {
        printf("mem: %s\n", *m);
        n++;
    }
    /* At least one slot, so an empty group gives a list and NULL means failure. A filled list has
       no NULL terminator; its length is *count. */
    char **list = calloc(n > 0 ? (size_t)n : 1, sizeof *list);
    if (list == NULL) {
        printf("Failed to malloc: %s\n", strerror(errno));
        return NULL;
    }
    for (int i = 0; i < n; i++) {
        list[i] = strndup(gr->gr_mem[i], VELMO_MEMBER_NAME_MAX);
        /* A failed copy leaves a NULL slot that is still counted, so readers have to expect NULL
           entries. */
        if (list[i] == NULL)
            printf("Failed to malloc for list[%d]: %s\n", i, strerror(errno));
    }
    if (count != NULL)
        *count = n;
    return list;
}

/* Returns 1 for a listed user, 0 for others or a NULL user, and -1 without the group, which is
   tested first. Only names listed in the group entry count, not a user's primary group. */
int velmo_is_wheel_member(const char *user)
{
    struct group *gr = wheel_group();
    if (gr == NULL)
        return -1;
    if (user == NULL)
        return 0;
    for (char **m = gr->gr_mem; m != NULL && *m != NULL; m++) {
        if (strcmp(*m, user) == 0) {
            printf("%s is sudo group\n", *m);
            return 1;
        }
    }
    return 0;
}

/* An unknown uid gives -1, the same answer as a missing group. */
int velmo_uid_is_wheel_member(uid_t uid)
{
    errno = 0;
    struct passwd *pw = getpwuid(uid);
    if (pw == NULL) {
        printf("Failed to get passwd struct for %ld: %s\n", (long)uid, strerror(errno));
        return -1;
    }
    return velmo_is_wheel_member(pw->pw_name);
}

#endif

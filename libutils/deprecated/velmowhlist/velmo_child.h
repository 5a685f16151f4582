/* The older whitelist interface's one way of running a program: an argument
 * vector exec'd directly (never through a shell), its standard output caught
 * in an anonymous memory file that is handed back once the child has ended.
 * Internal to the library. */
#ifndef VELMO_CHILD_H
#define VELMO_CHILD_H

/* Flags of velmo_child_run. */
#define VELMO_CHILD_SEARCH_PATH 0x1    /* find argv[0] through $PATH (else a path) */
#define VELMO_CHILD_DISCARD_STDERR 0x2 /* standard error to /dev/null */

/* Results of velmo_child_run besides 0. */
#define VELMO_CHILD_NOT_STARTED (-1) /* no memory file, program not found, or fork failed */
#define VELMO_CHILD_WAIT_FAILED (-2) /* the child was started but could not be waited for */

/* Runs argv[0] with the arguments argv (NULL-terminated) and the environment
 * envp (NULL: the caller's). The child makes only async-signal-safe calls and
 * ends with status 127 when the program cannot be run. Standard output goes
 * into a memory file, however large, so the child never waits to be read.
 *
 * 0: the child was waited for by its pid (interruptions retried); *status
 * holds its wait status and *out_fd the memory file at offset 0, which the
 * caller reads and closes (close-on-exec). VELMO_CHILD_NOT_STARTED and
 * VELMO_CHILD_WAIT_FAILED: nothing is handed out and errno tells why (for
 * VELMO_CHILD_WAIT_FAILED *status holds the wait's own result). */
int velmo_child_run(char *const argv[], char *const envp[], int flags, int *out_fd, int *status);

#endif

/* libvelmo_utils: package-signature authorisation through the kernel
 * security framework (its tool nolt_auth and its service "com.nolt.auth").
 *
 * Plain C; usable from C and C++. Nothing here talks to velmo-daemon.
 */
#ifndef VELMO_PKGSIGN_H
#define VELMO_PKGSIGN_H

#ifdef __cplusplus
extern "C" {
#endif

/* Has the framework's tool judge a deb package (`package` names it; the
 * text handed on is cut to 4094 characters). Returns the tool's verdict when
 * it is above 0, 3 for a verdict of 0 or below and for every failure of the
 * exchange, 0 for a NULL package. Runs the tool as a child process and
 * blocks until it has ended. The request and result files of the exchange
 * ("/tmp/nolt-auth.pid", "/tmp/.nolt-auth.result") are removed when the call
 * is done, where they are still the files it used and the caller's own; a
 * file of another user's at either name fails the call (3). */
int velmo_pkgsign_auth_deb(const char *package);

/* The same for a moravel package; `extra` (may be NULL) is joined to the
 * package text with ";" and the whole cut to 4095 characters. */
int velmo_pkgsign_auth_moravel(const char *package, const char *extra);

/* Tells the framework's service about a deb package and returns its answer;
 * 0 for a NULL package and whenever the service cannot be reached (or its
 * bus name is not held by a root process). Blocks until the service
 * answers. */
int velmo_pkgsign_notify_deb(const char *package);

#ifdef __cplusplus
}
#endif

#endif

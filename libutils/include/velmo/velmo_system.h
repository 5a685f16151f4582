/* libvelmo_utils: system utility functions. Plain C. */
#ifndef VELMO_SYSTEM_H
#define VELMO_SYSTEM_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Always 0. */
int velmo_get_system_boot_mode(void);

/* The program of process `pid` ("/proc/<pid>/exe") into buf; buf must hold at
 * least 256 bytes. 0, or -1. */
int velmo_get_program_path(int pid, char *buf, size_t size);

/* 0 when the text is valid, -1 when not. */
int velmo_check_net_protocol(const char *protocol);
int velmo_check_net_ip(const char *ip);
int velmo_check_net_ports(const char *ports);

/* The module name that a kernel-module file declares: a 1024-byte heap
 * buffer released with free(), or NULL. */
char *velmo_get_ko_name_from_path(const char *ko_path);

#ifdef __cplusplus
}
#endif

#endif

/* libvelmo_utils: every public declaration of the client library. Plain C. */
#ifndef VELMO_UTILS_H
#define VELMO_UTILS_H

#include <velmo/velmo_dbus.h>
#include <velmo/velmo_error_code.h>
#include <velmo/velmo_exec.h>
#include <velmo/velmo_execban.h>
#include <velmo/velmo_file.h>
#include <velmo/velmo_kmod.h>
#include <velmo/velmo_kmodbl.h>
#include <velmo/velmo_proc.h>
#include <velmo/velmo_pkgsign.h>
#include <velmo/velmo_system.h>

#endif

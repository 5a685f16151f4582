#ifndef VELMO_SERVICETYPE_H
#define VELMO_SERVICETYPE_H

// Key of the service registry and of in-process service calls.
enum ServiceType {
    SERVICE_TYPE_NONE = 0,
    SERVICE_TYPE_BOX = 1,
    SERVICE_TYPE_DEV = 2,
    SERVICE_TYPE_EXEC = 3,
    SERVICE_TYPE_EXECBAN = 4,
    SERVICE_TYPE_FILE = 5,
    SERVICE_TYPE_KMOD = 7,
    SERVICE_TYPE_NET = 8,
    SERVICE_TYPE_PROC = 13,
    SERVICE_TYPE_STATUS = 14,
    SERVICE_TYPE_USERID = 15,
    SERVICE_TYPE_WALLPAPER = 16,
    SERVICE_TYPE_KMODBL = 17,
};

// Permission a service asks the authorisation check for (-1: none).
enum PermissionId {
    PERMISSION_ID_NONE = -1,
    PERMISSION_ID_DEV = 0,
    PERMISSION_ID_FILE = 1,
    PERMISSION_ID_PROC = 2,
    PERMISSION_ID_EXECBAN = 3,
    PERMISSION_ID_KMOD = 4,
    PERMISSION_ID_WALLPAPER = 7,
    PERMISSION_ID_NET = 8,
};

// Module a service names to the authorisation check (-1: none).
enum ModuleId {
    MODULE_ID_NONE = -1,
    MODULE_ID_NET = 1,
    MODULE_ID_FILE = 2,
    MODULE_ID_KMOD = 3,
    MODULE_ID_PROC = 5,
    MODULE_ID_DEV = 6,
    MODULE_ID_EXECBAN = 11,
    MODULE_ID_WALLPAPER = 15,
};

// Classification of a caller's program.
enum CallerType {
    CALLER_TYPE_UNKNOWN = -1,
    CALLER_TYPE_COMMON_TOOL = 1,
    CALLER_TYPE_SM_TOOL = 2,
};

#endif

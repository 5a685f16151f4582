/* The older device-type numbering, for the older device readers. Internal to
 * the library. */
#ifndef VELMO_DEPRECATED_VELMO_DEVCTL_TRANS_H
#define VELMO_DEPRECATED_VELMO_DEVCTL_TRANS_H

/* The older number of a current type policy: kind is its devctl_type (1
 * interface, 2 device, 3 USB), type its sub_type (for kind 3 a USB type
 * number). -1, after an error line naming the offending value, when there is
 * none (negative values included). */
int trans_type_v2_to_v1(int kind, int type);

#endif

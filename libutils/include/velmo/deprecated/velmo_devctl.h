/* Older interface: device-control policies as fixed-size records. Kept for
 * programs built against the earlier generation of libvelmo_utils; new code
 * uses velmo/velmo_dev.h.
 *
 * The readers fetch the current type policies and product/vendor ("pvid")
 * policies, convert the device-type numbers into the older numbering and
 * hand out one block of `velmo_devctl_record`s that the caller releases with
 * free(). A type that has no older number is read as -1 in its field, and an
 * error line names it; it does not stop the read. Failures of the daemon
 * call are not passed on as codes: the reader answers NULL. */
#ifndef VELMO_DEPRECATED_VELMO_DEVCTL_H
#define VELMO_DEPRECATED_VELMO_DEVCTL_H

#ifdef __cplusplus
extern "C" {
#endif

/* One device-control policy; 412 bytes, 32-bit integers. */
typedef struct velmo_devctl_record {
    int type;          /* older device-type number of a type policy; 0 in a pvid record */
    int usb_type;      /* see the readers */
    unsigned int pid;  /* product id of a pvid policy, else 0 */
    unsigned int vid;  /* vendor id of a pvid policy, else 0 */
    int perm;          /* the policy's permission */
    int reserved;      /* always 0 */
    char serial[128];  /* serial number of a pvid policy, at most 127 characters */
    int pvid_usb_type; /* older USB type of a pvid policy (-1: none); 0 in a type record */
    char name[256];    /* device name of a pvid policy, at most 127 characters */
} velmo_devctl_record;

/* Type policies, then pvid policies, in one block; *count is set to their
 * number. Type records carry the converted type (USB types included) and
 * usb_type 0; pvid records carry usb_type as the current USB type number,
 * unconverted, and pvid_usb_type converted.
 * NULL when count is NULL or the type policies cannot be read (*count as it
 * was). When the pvid policies cannot be read, or there are none, the type
 * records alone come back.
 * Memory: when the type records cannot be allocated, NULL with *count as it
 * was; when the block cannot be enlarged for the pvid records, the type
 * records alone with their count (nothing is lost). */
velmo_devctl_record *velmo_devctl_read_all_dev_data(int *count);

/* Type policies only. A USB type policy reads as type 1 with usb_type its
 * older USB type; any other as its converted type with usb_type 0.
 * NULL when count is NULL or the policies cannot be read (*count as it was).
 * No type policies: *count 0 and a block holding no record (release it
 * with free()). When the records cannot be allocated: NULL, *count as it
 * was. */
velmo_devctl_record *velmo_devctl_read_not_special_data(int *count);

/* Pvid policies only (type and usb_type 0). NULL with *count as it was when
 * count is NULL, the policies cannot be read, there are none, or the records
 * cannot be allocated. */
velmo_devctl_record *velmo_devctl_read_special_xmldata(int *count);

#ifdef __cplusplus
}
#endif

#endif

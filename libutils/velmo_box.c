/* The box functions ("/box"): protection of a user's account and boxes. */
#include "velmo/velmo_box.h"
#include "velmo_call.h"

/* Turns account and box requests into calls on the daemon's "/box" object. Each function opens a
   call context with VELMO_CALL, so log lines name that function, then checks its arguments and
   sends them through the shared helpers. A refused argument returns -801 before anything reaches
   the bus. Except for getAttr, the reply is a single integer that is returned as it came. */
static const velmo_log_unit log_unit = { VELMO_LOG_SRC_UTILS, "box", "velmo_box" };
static const velmo_family box_family = { "/box", "com.tarun.velmo.box", &log_unit };

int velmo_box_add_user_protect(const char *user)
{
    VELMO_CALL(c, box_family);
    return velmo_call_scalar_text(&c, "addUserProtect", "user", user);
}

int velmo_box_remove_user_protect(const char *user)
{
    VELMO_CALL(c, box_family);
    return velmo_call_scalar_text(&c, "removeUserProtect", "user", user);
}

int velmo_box_remove_all_user_protect(void)
{
    VELMO_CALL(c, box_family);
    return velmo_call_scalar(&c, "removeAllUserProtect", NULL);
}

int velmo_box_remove_box(const char *user, const char *box_name)
{
    VELMO_CALL(c, box_family);
    /* Checked before packing because g_variant_new accepts only valid UTF-8 for "s"; an empty
       string passes. */
    if (!velmo_text_ok(user) || !velmo_text_ok(box_name))
        return velmo_refuse(&c, "user or box_name");
    return velmo_call_scalar(&c, "removeBox", g_variant_new("(ss)", user, box_name));
}

int velmo_box_remove_all_box_for_user(const char *user)
{
    VELMO_CALL(c, box_family);
    return velmo_call_scalar_text(&c, "removeAllBoxForUser", "user", user);
}

int velmo_box_remove_all_box(void)
{
    VELMO_CALL(c, box_family);
    return velmo_call_scalar(&c, "removeAllBox", NULL);
}

int velmo_box_remove_all_policy_for_user(const char *user)
{
    VELMO_CALL(c, box_family);
    return velmo_call_scalar_text(&c, "removeAllPolicyForUser", "user", user);
}

int velmo_box_remove_all_policy(void)
{
    VELMO_CALL(c, box_family);
    return velmo_call_scalar(&c, "removeAllPolicy", NULL);
}

int velmo_box_set_attr(const char *user, const char *box_name, int attr)
{
    VELMO_CALL(c, box_family);
    /* Only 0 and 1 are sent; an attr of 2 is refused here with -801. */
    if (!velmo_text_ok(user) || !velmo_text_ok(box_name) || (attr != 0 && attr != 1))
        return velmo_refuse(&c, "user box_name or attr");
    return velmo_call_scalar(&c, "setAttr", g_variant_new("(ssi)", user, box_name, attr));
}

int velmo_box_get_attr(const char *user, const char *box_name, int *attr)
{
    VELMO_CALL(c, box_family);
    if (!velmo_text_ok(user) || !velmo_text_ok(box_name))
        return velmo_refuse(&c, "user or box_name");
    if (!attr)
        return velmo_refuse(&c, "attr");
    GVariant *reply = NULL;
    /* The reply carries two integers, code then attribute, so the scalar helper with its "(i)"
       reply does not fit. */
    int rc = velmo_call_reply(&c, "getAttr", g_variant_new("(ss)", user, box_name), "(ii)", &reply);
    /* On this path *attr keeps the caller's old value. */
    if (rc < 0)
        return rc;
    gint32 code = 0, value = 0;
    g_variant_get(reply, "(ii)", &code, &value);
    g_variant_unref(reply);
    /* The attribute is the daemon's whatever its code. */
    *attr = value;
    /* A negative result can thus come with *attr written, when the daemon itself sent that code. */
    return code;
}

int velmo_box_check_user_protected(const char *user)
{
    VELMO_CALL(c, box_family);
    return velmo_call_scalar_text(&c, "checkUserProtected", "user", user);
}

#ifndef VELMO_ARGUMENTBOUNDS_H
#define VELMO_ARGUMENTBOUNDS_H

#include <QVariantList>

class BaseService;

// The bounds of the in-arguments of every bus method, checked when a call
// arrives (BaseService::refusedArguments).
namespace ArgumentBounds {

// 0 when every in-argument `in` of `method` of `service` is within its
// bound; else the method's code for a bad argument, after one log line
// naming the method, the caller's uid, the argument and its length.
int refused(const BaseService &service, const char *method, const QVariantList &in);

} // namespace ArgumentBounds

#endif

#include "ArgumentBounds.h"

#include "BaseService.h"

int ArgumentBounds::refused(const BaseService &, const char *, const QVariantList &)
{
    return 0;
}

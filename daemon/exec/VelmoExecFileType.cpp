#include "VelmoExecFileType.h"

#include "velmo_adv.h"
#include "velmo_core.h"

#include <stdlib.h>

ExecFileClass classifyExecFile(const QString &path)
{
    ExecFileClass c;
    const QByteArray raw = path.toUtf8();
    c.type = parse_file_type(raw.constData());
    c.decidingType = c.type;
    if (c.type != FILE_TYPE_SYMLINK)
        return c;

    c.isLink = true;
    char *resolved = realpath(raw.constData(), nullptr);
    if (!resolved) {
        c.unresolved = true;
        return c;
    }
    c.target = QString::fromUtf8(resolved);
    free(resolved);
    c.decidingType = parse_file_type(c.target.toUtf8().constData());
    return c;
}

/*
 * Copies the name out of the shared block before checking it, so the text tested is the text
 * returned even if another process rewrites the field meanwhile.
 */
#include "mxfolder.h"
#include "mxconfig.h"

#include <cstring>

QString MxFolderName(const char* field, size_t size, const char* fallback)
{
    char copy[512] = {};
    if (size > sizeof copy) size = sizeof copy;
    if (size > 0) MxSharedRead(copy, field, size - 1);
    const QString name = QString::fromLatin1(copy, int(strnlen(copy, sizeof copy - 1)));
    if (name.isEmpty() || name == "." || name == ".." || name.contains('/') || name.contains('\\'))
        return QString::fromLatin1(fallback);
    return name;
}

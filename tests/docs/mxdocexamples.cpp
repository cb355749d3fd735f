/*
 * Turns fenced blocks of a document into records that tests can replay, in one pass over its
 * lines. MxDocRead supplies the bytes, MxDocExamples picks the blocks whose info string starts
 * with the wanted word, and MxDocUnescape resolves the escapes in the texts it collects. No state
 * is kept between calls.
 */
#include "mxdocexamples.h"

#include <QFile>

QByteArray MxDocUnescape(const QByteArray& text)
{
    QByteArray out;
    for (int i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\\' || i + 1 >= text.size()) {
            out += c;
            continue;
        }
        char e = text[++i];
        if (e == 'r') out += '\r';
        else if (e == 'n') out += '\n';
        else if (e == '\\') out += '\\';
        else if (e == 'x' && i + 2 < text.size()) {
            bool ok = false;
            int v = text.mid(i + 1, 2).toInt(&ok, 16);
            if (ok) {
                out += char(v);
                i += 2;
            } else {
                out += "\\x";
            }
        } else {
            out += '\\';
            out += e;
        }
    }
    return out;
}

QList<MxDocExample> MxDocExamples(const QByteArray& document, const QByteArray& word)
{
    QList<MxDocExample> examples;
    const QList<QByteArray> lines = document.split('\n');
    // Points into examples. The list grows only while this is null, so an append cannot leave it
    // dangling.
    MxDocExample* open = nullptr;
    bool inOtherFence = false;
    for (int n = 0; n < lines.size(); ++n) {
        const QByteArray& raw = lines[n];
        if (raw.startsWith("```")) {
            if (open) {
                open = nullptr;
            } else if (inOtherFence) {
                inOtherFence = false;
            } else {
                QStringList info = QString::fromUtf8(raw.mid(3)).split(' ', Qt::SkipEmptyParts);
                if (!info.isEmpty() && info.first().toUtf8() == word) {
                    info.removeFirst();
                    examples.append(MxDocExample{n + 1, info, {}});
                    open = &examples.last();
                } else {
                    // Other blocks are tracked too, or their closing fence would be taken for an
                    // opening one.
                    inOtherFence = true;
                }
            }
            continue;
        }
        if (!open) continue;
        if (raw == "<" || raw == ">") {
            open->lines.append({raw, QByteArray()});
        } else if (raw.startsWith("> ") || raw.startsWith("< ")) {
            open->lines.append({raw.left(1), MxDocUnescape(raw.mid(2))});
        } else if (!raw.trimmed().isEmpty()) {
            // "= 1:3 2:3" becomes kind "=" with text "1:3 2:3".
            int space = raw.indexOf(' ');
            QByteArray kind = space < 0 ? raw : raw.left(space);
            QByteArray rest = space < 0 ? QByteArray() : raw.mid(space + 1);
            open->lines.append({kind, kind == "matrix:" ? MxDocUnescape(rest) : rest});
        }
    }
    return examples;
}

QByteArray MxDocRead(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

#pragma once
// The example blocks of the documents, read the way the tests replay them.
//
// A fenced block whose info string starts with a known word is an example; the
// rest of the info string are its options ("exchange serial", "router 2x1.").
// Lines of an example:
//   "> text"   sent as one write (one datagram over UDP)
//   "< text"   what comes back (over UDP, all datagrams of the reply joined)
//   "<", ">"   an empty line received or sent (router blocks)
//   other      kept with their first word as the kind ("=", "matrix:")
// Text may carry \r, \n, \\ and \xHH escapes.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

struct MxDocLine {
    QByteArray kind;  // ">", "<" or the first word of the line
    QByteArray text;  // escapes resolved for ">", "<" and "matrix:"; as written otherwise
};

struct MxDocExample {
    int line = 0;            // where the block starts in the document, for messages
    QStringList options;     // the info string after its first word
    QList<MxDocLine> lines;
};

// Resolves \r, \n, \\ and \xHH.
QByteArray MxDocUnescape(const QByteArray& text);

// Every fenced block of the document whose info string starts with word.
QList<MxDocExample> MxDocExamples(const QByteArray& document, const QByteArray& word);

// The document's text, empty when it cannot be read.
QByteArray MxDocRead(const QString& path);

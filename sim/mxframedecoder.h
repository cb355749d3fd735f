#pragma once
// Reads the byte stream the unit writes to the matrix port as the matrix board
// would, and describes each frame in one line:
//   route frame   "route N=4 | 1:1 2:1 3:4 4:- | F00C0000000000000003FFFF\r\n"
//                 (output: input, both numbered from 1, "-" for none)
//   splice frame  "splice length 23 (N=4), 23 bytes"
//   other EB90    "eb90 7 bytes: eb 90 00 07 01 02 00"
//   anything else "bytes: <hex>"
// A frame that breaks the format is described as "malformed <kind>: <reason> | <raw>".
#include <QByteArray>
#include <QStringList>

class MxFrameDecoder {
public:
    // Takes bytes in any chunking; returns the lines of the frames completed by them.
    QStringList Feed(const QByteArray& bytes);
    // Lines for bytes held outside any frame (call when the line goes quiet). A frame
    // still being received is kept.
    QStringList Flush();

    // Printable form of raw bytes: text as is, CR/LF as \r \n, others as <hh>.
    static QByteArray Printable(const QByteArray& bytes);

private:
    enum class State { Idle, Route, Sync, Length, Frame };
    void Byte(unsigned char b, QStringList& out);
    void EndRoute(QStringList& out);
    void EndFrame(QStringList& out);
    void FlushOther(QStringList& out);

    State m_state = State::Idle;
    QByteArray m_frame;  // the frame being received
    QByteArray m_other;  // bytes outside any frame
    int m_length = 0;    // declared EB90 length
};

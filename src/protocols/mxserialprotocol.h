#pragma once
// The control ports' protocols: text commands and EB90 frames, both assembled from
// every byte, each port with its own assemblers. Runs on the communication thread,
// which hands it the bytes (core/mxportprotocol.h).
#include "mxcommand.h"
#include "core/mxportprotocol.h"

class QMxComm;

class MxSerialProtocol final : public MxPortProtocol {
public:
    // Commands act on comm, which outlives this.
    explicit MxSerialProtocol(QMxComm& comm) : m_comm(comm) {}

    int Feed(int port, int fd, unsigned char b) override;
    bool NextIsRecall(int port, const unsigned char* held, int len) const override;
    void RecallOver(int port, int fd) override;

private:
    struct Text {
        char cmd[MX_CMD_MAX] = {};
        unsigned short len = 0;
    };
    struct Frame {
        unsigned char cmd[MX_FRAME_MAX] = {};
        unsigned short size = 0;
        unsigned short len = 0;
    };
    int FeedText(int port, int fd, char c);
    void FeedFrame(int port, int fd, unsigned char b);
    void WriteReply(int fd, int result);

    QMxComm& m_comm;
    Text m_text[2];
    Frame m_frame[2];
};

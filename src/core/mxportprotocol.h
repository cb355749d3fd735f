#pragma once
// What the bytes of the two control ports are handed to. The pass loop reads the
// ports and keeps a recall's second; the serial protocols (protocols/mxserialprotocol)
// assemble and answer the commands, so core needs none of their code.
class MxPortProtocol {
public:
    virtual ~MxPortProtocol() = default;
    // One byte read on control port (0 or 1); replies go to fd. Returns the scene
    // (1..nScene) when the byte ended a recall whose routing is now live: the port
    // then holds its second and RecallOver answers it. 0 otherwise.
    virtual int Feed(int port, int fd, unsigned char b) = 0;
    // Whether held[0..len) ends a recall next, with no frame or other command before
    // it. Changes nothing.
    virtual bool NextIsRecall(int port, const unsigned char* held, int len) const = 0;
    // A waiting recall's second is over (its splice layout loaded), or a newer recall
    // took its place: it is answered.
    virtual void RecallOver(int port, int fd) = 0;
};

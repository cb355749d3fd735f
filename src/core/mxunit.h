#pragma once
// What the protocols may ask of the unit: the command target they are handed (QMxComm
// implements it), so that a command's way runs down the layers, from a socket through
// the protocol to the engine, and never through a global. Numbers are 0-based and
// already checked by the caller; the contracts are QMxComm's (qmxcomm.h).

#include "mxsource.h"

class MxUnit {
public:
    virtual ~MxUnit() = default;

    // Every call that changes what the unit keeps names where it came from (src);
    // the event listener is told with it. The forms without src use the calling
    // thread's source (MxThreadSource).

    // Routing: writes the live map; the commit step sends it.
    virtual void MxCmdOneToAll(unsigned short input, const MxSource& src) = 0;
    virtual void MxCmdAllToAll(const MxSource& src) = 0;
    virtual void MxCmdOneToSome(unsigned short input, unsigned short* outputs, int count, const MxSource& src) = 0;
    virtual void MxCmdRoutes(const unsigned short* outputs, const unsigned short* inputs, int count,
                             const MxSource& src) = 0;
    void MxCmdOneToAll(unsigned short input) { MxCmdOneToAll(input, MxThreadSource()); }
    void MxCmdAllToAll() { MxCmdAllToAll(MxThreadSource()); }
    void MxCmdOneToSome(unsigned short input, unsigned short* outputs, int count)
    {
        MxCmdOneToSome(input, outputs, count, MxThreadSource());
    }
    void MxCmdRoutes(const unsigned short* outputs, const unsigned short* inputs, int count)
    {
        MxCmdRoutes(outputs, inputs, count, MxThreadSource());
    }

    // Stores. A recall from a protocol does not wait: MxRecallRoutes sets the live
    // map, and the caller loads the splice layout a second later (LoadSplice).
    virtual int SaveScene(int n, const MxSource& src) = 0;
    virtual bool MxRecallRoutes(int n, const MxSource& src) = 0;
    virtual int LoadSplice(int n) = 0;
    virtual void SaveConfig(const MxSource& src) = 0;
    // Stores the captions of the block; the listener hears of each one that differs
    // from the captions last loaded or stored.
    virtual void SaveCaption(const MxSource& src) = 0;
    int SaveScene(int n) { return SaveScene(n, MxThreadSource()); }
    bool MxRecallRoutes(int n) { return MxRecallRoutes(n, MxThreadSource()); }
    void SaveConfig() { SaveConfig(MxThreadSource()); }
    void SaveCaption() { SaveCaption(MxThreadSource()); }
    // The captions were stored: the pages redraw theirs.
    virtual void MxCaptionsStored() = 0;

    // The matrix board's port, for frames passed through unread.
    virtual int MxWriteMatrix(unsigned char* buf, int len) = 0;

    // Settings of the endpoints, as LoadConfig read them.
    virtual int RouterPort() const = 0;
    virtual int TcpClients() const = 0;
    virtual int RouterClients() const = 0;

    // Told of every change this process makes to the live map or the captions, from
    // the thread that made it. Set once; the listener outlives the unit's threads.
    class ChangeListener {
    public:
        virtual ~ChangeListener() = default;
        virtual void BlockChanged() = 0;
    };
    virtual void MxListenForChanges(ChangeListener* l) = 0;
    // Told of every change with its source (mxsource.h). Set once, before the
    // endpoints start.
    virtual void MxListenForEvents(MxEventListener* l) = 0;
    // The event listener, or null; for endpoints that tell of changes of their own
    // (the router endpoint's locks).
    virtual MxEventListener* Events() const = 0;
};

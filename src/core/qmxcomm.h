#pragma once
// The communication object: owns the shared state block, the serial ports, the GPIO
// device and the message queues, runs the 10 ms pass loop, and carries the routing,
// device and store operations that every other part of the unit calls through
// g_mxComm. Its members are defined in the file of their subject:
//   qmxcomm.cpp      construction, pass loop, reply relay
//   mxcommandrelay   command queue to the matrix port (its own thread)
//   mxshm.cpp        shared block and queues
//   mxdeviceio.cpp   GPIO, backlight, whole-file I/O, serial open, clock
//   mxrouting.cpp    routing operations
//   mxswitch.cpp     switch commit
//   mxsettings.cpp, mxcaptions.cpp, mxscenes.cpp, mxsplice.cpp   stores
// The control ports' commands are the protocol's it is handed (mxportprotocol.h).

#include "mxcommandrelay.h"
#include "mxconfig.h"
#include "mxportprotocol.h"
#include "mxstorequeue.h"
#include "mxunit.h"
#include "platform/mxboardfacts.h"

#include <QThread>
#include <atomic>
#include <mutex>
#include <cstdint>
#include <sys/types.h>

// Default connection caps: together with the unit's own descriptors they stay well
// inside the usual limit of 1024 open descriptors.
constexpr int MX_TCP_CLIENTS_DEFAULT = 600;
constexpr int MX_ROUTER_CLIENTS_DEFAULT = 64;

// Contracts. "Any thread": the main thread (pages, timers), the communication
// thread (serial commands, commit), the network thread, the panel threads. The
// block has no lock (mxconfig.h); what guards each operation is said with it.
class QMxComm : public QThread, public MxUnit {
    Q_OBJECT
public:
    // Main thread, once, before any other thread uses the unit. Reads every store
    // (each file opened without blocking) and opens the ports; returns in well
    // under a second.
    explicit QMxComm(bool owner);
    // Main thread, after the endpoints and the panel threads are gone: stops the
    // pass loop (waits for its pass to end, at most a recall's second), sends the
    // change the commit hold-off still holds (at most its 550 ms more), writes the
    // store writes still waiting, scene 0 included, detaches the block (g_mxConfig
    // cleared).
    ~QMxComm() override;

    // --- shared block and queues: constructor and destructor only.
    void* MxShmCreate();
    void* MxShmOpen();
    int MxShmClose();
    int MxShmRemove();

    // --- serial ports: any thread; never blocks (opened non-blocking).
    static int MxUartOpen(const char* path, int baud);

    // --- routing operations (0-based, unchecked: callers check against nPort).
    // Any thread; they only write the live map (relaxed stores, no lock) and wake
    // the pass loop; they never block.
    // Each tells the event listener of the entries it changed, with src, inside the
    // change (so listeners hear of changes in the order they were made).
    using MxUnit::MxCmdOneToAll;
    using MxUnit::MxCmdAllToAll;
    using MxUnit::MxCmdOneToSome;
    using MxUnit::MxCmdRoutes;
    void MxCmdOneToOne(unsigned short input, unsigned short output, const MxSource& src = MxThreadSource());
    void MxCmdOneToSome(unsigned short input, unsigned short* outputs, int count, const MxSource& src) override;
    void MxCmdMap(unsigned short* map, const MxSource& src = MxThreadSource());
    void MxCmdOneToAll(unsigned short input, const MxSource& src) override;
    void MxCmdAllToAll(const MxSource& src) override;
    void MxCmdAllToNone(const MxSource& src = MxThreadSource());
    void MxCmdOneToNone(unsigned short input, const MxSource& src = MxThreadSource());
    // outputs[i] gets inputs[i], for the count pairs, as one change.
    void MxCmdRoutes(const unsigned short* outputs, const unsigned short* inputs, int count,
                     const MxSource& src) override;

    // --- switch commit. MxDoSwitch: communication thread only (its state has no
    // lock); it writes the matrix port without blocking and may save scene 0.
    // MxWriteMatrix: any thread; one non-blocking write of the whole frame, so
    // frames of different threads never interleave; a full line gives a short write.
    void MxDoSwitch();
    int MxWriteMatrix(unsigned char* buf, int len) override;

    // --- device I/O: any thread, no lock. GPIO and backlight are one call each;
    // MxWrite flushes to the device before it returns (a few ms on flash); every
    // file is opened without blocking, so no call waits on a FIFO or a device.
    int MxGpioWrite(int line, int level);
    int MxSetBacklight(int level);
    int MxWrite(const char* path, const char* text);
    int MxWrite(const char* path, unsigned char* data, int len);
    int MxRead(const char* path, unsigned char* data, int len);
    int MxPrintf(const char* path, const char* format, ...) __attribute__((format(printf, 3, 4)));

    // --- stores. Any thread. Saves of one INI file are serialised by MxStoreLock;
    // the settings save is reached from the main thread (status page), the
    // communication thread (buzzer commands), the network thread and the panel.
    // A save writes at once, flushing each file (tens of ms on the board), or, in a
    // burst, leaves the write to the pass loop (MxStoreQueue); it never waits for
    // another save. LoadScene(n) sleeps one second in its caller (the recall
    // pause): callers that must not stop for it use MxRecallRoutes and LoadSplice.
    // OnLoadConfig and OnLoadCaption are emitted in the caller's thread.
    using MxUnit::SaveConfig;
    using MxUnit::SaveCaption;
    using MxUnit::SaveScene;
    using MxUnit::MxRecallRoutes;
    void LoadConfig();
    void SaveConfig(const MxSource& src) override;
    void LoadCaption();
    void SaveCaption(const MxSource& src) override;
    // Tells the pages (OnLoadCaption) that captions were stored by another thread.
    void MxCaptionsStored() override { emit OnLoadCaption(); }
    int SaveScene(int n, const MxSource& src) override;
    void LoadScene();
    void LoadScene(int n, const MxSource& src = MxThreadSource());
    // The first half of a recall, for callers that wait the second themselves: scene
    // n (1..S) becomes the live map; LoadSplice(n) is due a second later. False,
    // changing nothing, for any other n.
    bool MxRecallRoutes(int n, const MxSource& src) override;
    int SaveSplice(int n);
    int LoadSplice(int n) override;

    // Writes the store files whose writes wait (a burst paced, a failed write tried
    // again) as far as their pace allows. The pass loop calls it every pass; any
    // thread may.
    void MxFlushStores();

    // --- control ports. Their bytes go to p on the communication thread, which
    // keeps a recall's second for the port (other ports and the commit go on). Set
    // before start(); p outlives the pass loop. Without one the bytes are dropped.
    void MxServeControlPorts(MxPortProtocol* p) { m_ports = p; }

    // Descriptors, for the endpoints and tests.
    int MatrixPort() const { return m_fdMatrix; }
    int ControlPort(int i) const { return i == 0 ? m_fdCtl0 : m_fdCtl1; }
    bool IsOwner() const { return m_bOwner; }
    // Port of the router endpoint from system/routerport (0 = off); read by
    // LoadConfig, never written back.
    int RouterPort() const override { return m_nRouterPort; }
    // Connection caps of TCP 5000 and of the router endpoint (system/tcpclients,
    // system/routerclients), read by LoadConfig.
    int TcpClients() const override { return m_nTcpClients; }
    int RouterClients() const override { return m_nRouterClients; }
    int ReplyQueue() const { return m_nReplyQueue; }
    int CommandQueue() const { return m_nCommandQueue; }

    // Wakes the pass loop early (the live map was written by this process), so the
    // change is compared without waiting for the rest of the 10 ms. Any thread.
    void MxWake();

    // A descriptor that becomes readable (drain it with MxOsWakeDrain) after the
    // live map changed, whoever changed it: for a thread that shows the routing and
    // would otherwise look at the map every 10 ms. The pass loop compares the map
    // with the one it last told of, every pass, and also tells the change listener
    // of what it finds. Any thread; -1 when no descriptor could be made.
    int MxMapWatchFd();

    // Told of every change this process makes to the live map or the captions (the
    // listener of MxUnit).
    void MxListenForChanges(ChangeListener* l) override { m_changes.store(l, std::memory_order_release); }
    // Before start(): ports that could not be opened are told to l at once.
    void MxListenForEvents(MxEventListener* l) override;
    MxEventListener* Events() const override { return m_events.load(std::memory_order_acquire); }
    // The live map changed: wakes the pass loop and tells the listener.
    void MxMapChanged();
    // Routes changed by a command: the listener is told at once, the pass loop is
    // woken only when it would commit at once (see m_commitHeldUntil).
    void MxRoutesChanged();
    // The captions changed (loaded, saved or written by this process).
    void MxCaptionsChanged();

signals:
    void OnLoadCaption();
    void OnLoadConfig();

protected:
    void run() override;

private:
    // Waits until a port has input, MxWake was called, or 10 ms passed since the
    // previous pass began.
    void WaitForWork(uint32_t passStart);
    // Adds a port to the pass loop's wait set or takes it out.
    void WatchPort(int slot, int fd, bool watch);
    // One pass of the loop: uptime, control ports, commit, queues.
    void RunPass();
    // Whether a pass now would do nothing: no input, nothing due, the map as sent.
    bool PassIsQuiet(uint32_t now) const;
    // Whether MxDoSwitch may have something to send (mxswitch.cpp).
    bool SwitchPending() const;
    // Signals the map watch when the live map differs from the one last told of.
    void TellMapWatcher();
    void PollControlPorts();
    // A recall on a control port holds only that port: its later bytes wait (kept,
    // and the port is not read) until the second is over; then the splice layout is
    // loaded and the recall answered. Route commits wait meanwhile, so that the
    // splice frame still goes out first and the route frame right after it. A recall
    // that comes next on the same port takes the waiting one's place.
    struct PortRecall {
        int scene = 0;  // waiting for this scene's splice layout; 0: none
        uint32_t due = 0;
        unsigned char held[4096];
        int heldLen = 0;
        int heldPos = 0;
    };
    void ServeControlPort(int i);
    void FeedHeld(int i);
    bool NextIsRecall(int i);
    void FinishRecall(int i);
    bool SerialRecallWaiting() const { return m_recall[0].scene != 0 || m_recall[1].scene != 0; }
    ssize_t ReadControlPort(int i, unsigned char* buf, size_t len);
    // Serial ports that could not be opened or whose line hung up are opened again,
    // at most once a second, so a port that comes back is used again; a matrix port
    // that comes back gets the live map at the next pass (mxports.cpp).
    void ReopenLostPorts();
    // Opens serial port i (0, 1 control, 2 matrix) with its rate; a failure is said
    // once in one line and marks the port lost, to be opened again once a second.
    int OpenPort(int i, bool atStart);
    void PortLost(int i);
    // Tells the listener that port i failed (said once, as its line says).
    void TellPortFailed(int i, const char* what);
    // A read on port i failed with err: said once, then the port is opened again.
    void PortFailed(int i, int err);
    // Matrix-port bytes to the reply queue (the command queue has its own thread).
    void RelayReplies();

    // The writes behind SaveConfig and SaveCaption; false when a file could not be
    // written (said in a line).
    bool WriteConfig();
    bool WriteCaption();
    void CompareCaptions(const MxSource* src);

    void RemoveStaleTemps();
    // A reply queue removed by another process is attached again when it is back
    // (checked with the ports, once a second); the relay does the same for the
    // command queue.
    void ReattachQueues();

    // Steps of MxDoSwitch (mxswitch.cpp), n = the bounded port count.
    void SendSplice(int n);
    void CommitRoute(int n);
    void RouteFrameWritten(bool once, bool twice);
    // After the last pass of a stop: waits out the hold-off (550 ms at most) and
    // commits the live map if it differs from the one last sent.
    void CommitBeforeStop();

    // Commit state kept across MxDoSwitch calls.
    struct SwitchState {
        uint16_t old_map[MX_MAP_ENTRIES];
        uint16_t new_map[MX_MAP_ENTRIES];
        uint16_t pre_switch_flag = 0;
        uint32_t pre_switch_ticket = 0;
        uint32_t pre_ticket = 0;
        bool resend = false;  // commit the live map even if unchanged (port reopened)
        bool matrixFailing = false;  // the last route frame did not go out whole
        SwitchState();
    };

    // Members in the order of the design.
    std::atomic<bool> m_bStop{false};
    // The tick the hold-off after the last commit ends (0: not held). Until then the
    // pass loop compares on its own 10 ms passes, so a flood of changes need not wake
    // it once each. Written by the communication thread only.
    std::atomic<uint32_t> m_commitHeldUntil{0};
    // Atomic: the main thread writes frames to it while the communication thread
    // may open the port again (ReopenLostPorts).
    std::atomic<int> m_fdMatrix{-1};
    // Atomic too: reopened by the communication thread, read by tests meanwhile.
    std::atomic<int> m_fdCtl0{-1};
    std::atomic<int> m_fdCtl1{-1};
    int m_fdGpio = -1;
    bool m_bOwner = false;
    int m_nShmId = -1;
    void* m_pShm = nullptr;
    int m_nShmSize = MX_SHM_SIZE;
    std::atomic<int> m_nReplyQueue{-1};  // read by the command relay
    int m_nCommandQueue = -1;
    int m_nRouterPort = MX_FACTORY_ROUTER_PORT;
    std::atomic<ChangeListener*> m_changes{nullptr};
    std::atomic<MxEventListener*> m_events{nullptr};
    // The captions as last loaded or stored, to tell which a store changed.
    struct KeptCaptions {
        char inputs[MX_PORT_MAX][32] = {};
        char outputs[MX_PORT_MAX][32] = {};
        char scenes[MX_SCENE_MAX][32] = {};
    };
    std::mutex m_captionLock;  // m_kept and m_keptNet
    KeptCaptions m_kept;
    // Each interface's "address netmask gateway" as last loaded or stored.
    std::string m_keptNet[2];
    void CompareAddresses(const MxSource& src);
    // The last recall's source, for its splice layout's load a second later.
    std::mutex m_recallLock;
    MxSource m_recallSource;
    int m_recallScene = 0;
    int m_nTcpClients = MX_TCP_CLIENTS_DEFAULT;
    int m_nRouterClients = MX_ROUTER_CLIENTS_DEFAULT;

    MxStoreQueue m_stores;
    MxCommandRelay m_relay;
    MxPortProtocol* m_ports = nullptr;
    PortRecall m_recall[2];
    SwitchState m_switch;

    // Pass loop timing and wake-up.
    int m_fdWake = -1;
    int m_fdMapWatch = -1;
    std::atomic<bool> m_mapWatched{false};
    uint16_t m_toldMap[MX_MAP_ENTRIES];
    uint64_t m_startMs = 0;
    uint32_t m_nextUptime = 0;
    uint32_t m_hungUntil[3] = {0, 0, 0};  // ports left out of poll after a hang-up
    // Wait set of the pass loop (made by run): the wake-up and the ports in it.
    static constexpr uint32_t kWakeSlot = 3;
    int m_fdEpoll = -1;
    bool m_inEpoll[3] = {false, false, false};
    bool m_epollRefused[3] = {false, false, false};
    // Ports that may hold input for this pass: those poll found readable and those it
    // did not watch. A port poll saw empty is not read, saving a system call a pass.
    bool m_mayRead[3] = {true, true, true};
    bool m_portLost[3] = {false, false, false};  // control 0, control 1, matrix
    uint32_t m_nextReopen = 0;
    int m_nControlBaud = -1;  // -1: control ports not opened at start
};

extern QMxComm* g_mxComm;

// "can't open file <path>\n" on standard output, with the path under the board root.
void MxSayCantOpen(const char* boardPath);

// Milliseconds of the monotonic clock; wraps after about 49.7 days.
uint32_t GetTickCount();

// Absolute difference of two tick values.
inline uint32_t MxTickDiff(uint32_t now, uint32_t then)
{
    return now >= then ? now - then : then - now;
}

#pragma once
// The unit's event log, told of every change: it records what the unit's listener
// hears (routes, scenes, captions, splice layouts, settings and addresses, locks,
// logins and restores, failed stores and ports) with its way in and peer, its
// own start (and whether the end before it was clean) and its clean stop. Made
// after the block exists and before the unit's threads start; it outlives them.
// With the log off (log/size=0, no syslog) it is not to be listened to at all.
#include "core/mxsource.h"
#include "events/mxeventlog.h"

class MxEventWire final : public MxEventListener {
public:
    // Reads log/* of setup.ini, loads the ring, records the start.
    MxEventWire();
    // Records the clean stop and writes everything waiting.
    ~MxEventWire() override;

    MxEventLog& Log() { return m_log; }
    // Whether event seq can be taken back now, against the live map.
    MxUndo Undo(uint64_t seq) const;

    void RoutesChanged(const MxSource& src, const MxRouteEdit* changes, int count) override;
    void SceneSaved(const MxSource& src, int scene) override;
    void SceneRecalled(const MxSource& src, int scene) override;
    void CaptionChanged(const MxSource& src, Caption kind, int index, const char* before,
                        const char* after) override;
    void SettingsSaved(const MxSource& src) override;
    void LockChanged(const MxSource& src, int output, bool locked) override;
    void SpliceStored(const MxSource& src, int scene) override;
    void SpliceRecalled(const MxSource& src, int scene) override;
    void AddressChanged(const MxSource& src, int iface, const char* values) override;
    void StoreFailed(const char* file) override;
    void PortFailed(const char* port, const char* what) override;
    void LoginTried(const MxSource& src, const char* role, bool ok) override;
    void Restored(const MxSource& src) override;

private:
    void Add(const MxSource& src, MxEventKind kind, int number, std::string text);

    MxEventLog m_log;
};

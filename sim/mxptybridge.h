#pragma once
// Gives a person a terminal for a control port: a second pseudo-terminal whose
// slave a terminal program opens, its bytes relayed both ways to the port's master.
#include <QObject>
#include <string>

class QSocketNotifier;

class MxPtyBridge : public QObject {
    Q_OBJECT
public:
    MxPtyBridge(int portMaster, QObject* parent = nullptr);
    ~MxPtyBridge() override;
    const std::string& UserPath() const { return m_userPath; }

private:
    static void Pump(int from, int to);
    int m_port;
    int m_user = -1;
    int m_userSlave = -1;
    std::string m_userPath;
};

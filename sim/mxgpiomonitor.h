#pragma once
// Follows the GPIO record file and prints every line change with its meaning.
#include <QObject>
#include <QString>

class MxGpioMonitor : public QObject {
    Q_OBJECT
public:
    MxGpioMonitor(const QString& recordPath, QObject* parent = nullptr);
    static const char* LineName(int line);

private:
    void Poll();
    QString m_path;
    qint64 m_offset = 0;
    QByteArray m_partial;
};

// Captions store: names of inputs, outputs and scenes. Latin-1 in the block, UTF-8
// in "/home/app/config/caption.ini"; keys beyond the current counts stay in the file.
#include "qmxcomm.h"
#include "mxstore.h"
#include "platform/mxboardfacts.h"
#include "platform/mxboardroot.h"

#include <cstring>

namespace {

const char* const kCaptionPath = MX_PATH_CAPTION;
constexpr size_t kCaption = 32;

void LoadOne(QSettings& ini, const char* key, int number, char* field)
{
    const QString text = MxIniText(ini.value(QString::asprintf(key, number)));
    if (text.isEmpty()) MxStoreField(field, kCaption, QString::number(number));
    else MxStoreField(field, kCaption, text);
}

// The caption text of a field; another process may have left it without a
// terminator, so at most 31 bytes are taken.
QString Text(const char* field)
{
    char copy[kCaption] = {};
    MxSharedRead(copy, field, kCaption - 1);
    return QString::fromLatin1(copy, int(strnlen(copy, kCaption - 1)));
}

} // namespace

void QMxComm::LoadCaption()
{
    if (!g_mxConfig) return;
    MxConfig* c = g_mxConfig;
    {
        MxIniFile file(kCaptionPath, MxIniFile::Read);
        QSettings& ini = file.Ini();
        const int ports = MxPortCount();
        for (int i = 0; i < ports; ++i) {
            LoadOne(ini, "caption/input%d", i + 1, c->acCaptionInput[i]);
            LoadOne(ini, "caption/output%d", i + 1, c->acCaptionOutput[i]);
        }
        const int scenes = MxSceneCount();
        for (int k = 0; k < scenes; ++k) LoadOne(ini, "caption/scene%d", k + 1, c->acCaptionScene[k]);
    }
    MxCaptionsChanged();
    emit OnLoadCaption();
}

void QMxComm::SaveCaption()
{
    if (!g_mxConfig) return;
    m_stores.Put(MxBoardPath(kCaptionPath), [this](bool) { return WriteCaption(); });
    MxCaptionsChanged();  // the block holds them already
}

bool QMxComm::WriteCaption()
{
    if (!g_mxConfig) return false;
    MxConfig* c = g_mxConfig;
    bool ok;
    std::lock_guard<std::mutex> lock(MxStoreLock());
    MxRemoveSuffixed(kCaptionPath);
    {
        MxIniFile file(kCaptionPath, MxIniFile::Update);
        QSettings& ini = file.Ini();
        ini.beginGroup("caption");
        const int ports = MxPortCount();
        for (int i = 1; i <= ports; ++i) {
            ini.setValue(QString::asprintf("input%d", i), Text(c->acCaptionInput[i - 1]));
            ini.setValue(QString::asprintf("output%d", i), Text(c->acCaptionOutput[i - 1]));
        }
        const int scenes = MxSceneCount();
        for (int k = 1; k <= scenes; ++k) ini.setValue(QString::asprintf("scene%d", k), Text(c->acCaptionScene[k - 1]));
        ini.endGroup();
        ok = file.Commit();
    }
    MxSync();
    MxSync();
    return ok;
}

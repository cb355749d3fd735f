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
    CompareCaptions(nullptr);
    MxCaptionsChanged();
    emit OnLoadCaption();
}

void QMxComm::SaveCaption(const MxSource& src)
{
    if (!g_mxConfig) return;
    m_stores.Put(MxBoardPath(kCaptionPath), [this](bool) { return WriteCaption(); });
    CompareCaptions(&src);
    MxCaptionsChanged();  // the block holds them already
}

// The block's captions against the copy of the last load or store: each that differs
// is told (when src is given) and the copy follows the block.
void QMxComm::CompareCaptions(const MxSource* src)
{
    MxEventListener* l = src ? Events() : nullptr;
    std::lock_guard<std::mutex> lock(m_captionLock);
    auto one = [&](MxEventListener::Caption kind, int index, const char* field, char* kept) {
        char now[kCaption] = {};
        MxSharedRead(now, field, kCaption - 1);
        if (strncmp(now, kept, kCaption) == 0) return;
        if (l) l->CaptionChanged(*src, kind, index, kept, now);
        memcpy(kept, now, kCaption);
    };
    MxConfig* c = g_mxConfig;
    const int ports = MxPortCount();
    for (int i = 0; i < ports; ++i) {
        one(MxEventListener::Caption::Input, i, c->acCaptionInput[i], m_kept.inputs[i]);
        one(MxEventListener::Caption::Output, i, c->acCaptionOutput[i], m_kept.outputs[i]);
    }
    const int scenes = MxSceneCount();
    for (int k = 0; k < scenes; ++k)
        one(MxEventListener::Caption::Scene, k + 1, c->acCaptionScene[k], m_kept.scenes[k]);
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

// libFuzzer target of what mxweb reads from outside before anything is changed: a
// restore file (checked whole for a 16-port, 10-scene unit), a request body, a
// caption, and the splice text escapes (which must give back every byte).
#include "mxwebbackup.h"
#include "mxwebjson.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    MxWebChange change;
    std::string error;
    if (MxWebParseBackup(text, 16, 10, &change, &error)) {
        // What is accepted is within the unit's counts.
        for (const auto& r : change.routes)
            if (r.first < 0 || r.first >= 16 || r.second < 0 || r.second > 16) std::abort();
        for (const auto& s : change.storedScenes)
            if (s.number < 1 || s.number > 10 || (s.routes && s.routes->size() != 16)) std::abort();
    } else if (error.compare(0, 5, "line ") != 0) {
        std::abort();  // every refusal names its line
    }
    std::string back;
    if (!MxWebUnescapeText(MxWebEscapeText(text), &back) || back != text) std::abort();
    QJsonObject o;
    MxJsonParseObject(text, &o, &error);
    std::string latin1;
    if (MxCaptionCheck(QString::fromUtf8(text.data(), int(text.size())), &latin1, &error) && latin1.size() > 31)
        std::abort();
    return 0;
}

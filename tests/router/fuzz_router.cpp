// libFuzzer target: arbitrary bytes, cut into arbitrary pieces, through the block
// framer and the request reader. Every request taken must stay inside the ports,
// and no text we would send may carry a line break.
#include "protocols/mxrouterproto.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    const int ports = 2 + data[0] % 159;
    const int piece = 1 + data[1] % 64;
    data += 2;
    size -= 2;

    MxRouterFramer framer;
    std::vector<MxRouterBlock> blocks;
    for (size_t at = 0; at < size; at += size_t(piece)) {
        size_t n = size - at < size_t(piece) ? size - at : size_t(piece);
        framer.Feed(reinterpret_cast<const char*>(data + at), int(n), blocks);
    }
    for (const MxRouterBlock& b : blocks) {
        if (b.header.isEmpty() || b.header.contains('\n') || b.header.contains('\r')) abort();
        if (int(b.lines.size()) > MxRouterFramer::kMaxLines) abort();
        MxRouterRequest r = MxRouterRead(b, ports);
        if (!r.ok) continue;
        for (const auto& x : r.routes)
            if (x.output < 0 || x.output >= ports || x.input < 0 || x.input >= ports) abort();
        for (const auto& x : r.locks)
            if (x.output < 0 || x.output >= ports) abort();
        if (r.hasName && (!MxRouterNameValid(r.friendlyName) || MxRouterNameBlock(r.friendlyName).count('\n') != 3))
            abort();
        for (const auto& x : r.labels) {
            if (x.index < 0 || x.index >= ports) abort();
            QByteArray caption = MxRouterCaptionText(x.utf8, x.index, 31);
            if (caption.isEmpty() || caption.size() > 31) abort();
            QByteArray sent = MxRouterLabelText(caption.constData(), 31);
            if (sent.contains('\n') || sent.contains('\r')) abort();
        }
    }
    return 0;
}

// libFuzzer target: arbitrary bytes through the SW-P-08 parser, whole and cut into
// arbitrary pieces. Both must give the same items; every message taken must be
// within the count byte's range and come back whole when framed again.
#include "protocols/mxswp08frame.h"

#include <cstdint>
#include <cstdlib>

namespace {

bool Same(const std::vector<MxSwp08Parser::Item>& a, const std::vector<MxSwp08Parser::Item>& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].kind != b[i].kind || a[i].data != b[i].data) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const size_t piece = 1 + data[0] % 32;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    size -= 1;

    MxSwp08Parser whole, cut;
    std::vector<MxSwp08Parser::Item> all, pieces;
    whole.Feed(bytes, size, all);
    for (size_t at = 0; at < size; at += piece) cut.Feed(bytes + at, size - at < piece ? size - at : piece, pieces);
    if (!Same(all, pieces)) abort();

    for (const MxSwp08Parser::Item& item : all) {
        if (item.kind != MxSwp08Parser::Kind::Message) continue;
        if (item.data.isEmpty() || item.data.size() > 255) abort();
        MxSwp08Parser again;
        std::vector<MxSwp08Parser::Item> back;
        const QByteArray frame = MxSwp08Frame(item.data);
        if (frame.size() > MxSwp08Parser::kMaxRaw) abort();
        again.Feed(frame.constData(), size_t(frame.size()), back);
        if (back.size() != 1 || back[0].kind != MxSwp08Parser::Kind::Message || back[0].data != item.data) abort();
    }
    return 0;
}

// The text command interpreter shared by the control ports, TCP and UDP, and the
// replies to its results. The steps run in a fixed order and the first one that
// matches decides; each is a short function below, in that order.
#include "mxcommand.h"
#include "core/mxconfig.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A protocol number: strtol rules at base 10, cut to 16 bits.
unsigned short Number(const char* p)
{
    return (unsigned short)std::strtol(p, nullptr, 10);
}

bool Is(const char* cmd, unsigned short len, const char* word)
{
    size_t n = std::strlen(word);
    return len == n && std::memcmp(cmd, word, n) == 0;
}

bool StartsWith(const char* cmd, unsigned short len, const char* word)
{
    size_t n = std::strlen(word);
    return len >= n && std::memcmp(cmd, word, n) == 0;
}

// n "all": the leading number is the 1-based input; 0 (or no digits) disconnects.
int AllOutputs(MxCommandTarget& t, const char* cmd)
{
    unsigned short n = Number(cmd);
    if (n > t.Ports()) return MX_CMD_ERR;
    t.OneToAll((unsigned short)(n - 1));
    return MX_CMD_OK;
}

// Where interpreting goes on after the fixed-length step.
enum class Next { Scenes, Query, Done };

// Commands recognised by their length alone. Sets result when one matched.
Next FixedLength(MxCommandTarget& t, const char* cmd, unsigned short len, int& result)
{
    switch (len) {
    case 0: case 1: case 2:
        return Next::Query;
    case 3:
        return Next::Scenes;
    case 4:
        if (Is(cmd, len, "temp")) result = MX_CMD_TEMP;
        else if (std::memcmp(cmd + 1, "all", 3) == 0) result = AllOutputs(t, cmd);
        else if (Is(cmd, len, "all1")) { t.AllToAll(); result = MX_CMD_OK; }
        else return Next::Scenes;
        return Next::Done;
    case 5:
        if (std::memcmp(cmd + 2, "all", 3) != 0) return Next::Scenes;
        result = AllOutputs(t, cmd);
        return Next::Done;
    case 6:
        if (Is(cmd, len, "beepon")) { t.SetBeep(1); result = MX_CMD_OK; }
        else if (std::memcmp(cmd + 3, "all", 3) == 0) result = AllOutputs(t, cmd);  // "recall" too
        else return Next::Scenes;
        return Next::Done;
    case 7:
        if (!Is(cmd, len, "beepoff")) return Next::Scenes;
        t.SetBeep(0);
        result = MX_CMD_OK;
        return Next::Done;
    default:
        return Next::Scenes;
    }
}

// A save of scene s: "ERR." when scene s (1..S) could not be written, for it stays
// what it was; a number outside 1..S is ignored and answered "OK.", and scene 0 stays
// due until it lands.
int Save(MxCommandTarget& t, int s)
{
    const bool failed = t.SaveScene(s) < 0 && s >= 1 && s <= MxSceneCount();
    return failed ? MX_CMD_ERR : MX_CMD_OK;
}

// Scene commands: "save" s, ">s" s, "recall" s, ">r" s, with their result in
// *result; a recall is answered "OK.". Lengths 3 and 4 skip the "save" test, so
// "save" alone is no save command.
bool SceneCommand(MxCommandTarget& t, const char* cmd, unsigned short len, int* result)
{
    *result = MX_CMD_OK;
    if (len >= 5 && StartsWith(cmd, len, "save")) *result = Save(t, Number(cmd + 4));
    else if (StartsWith(cmd, len, ">s")) *result = Save(t, Number(cmd + 2));
    else if (len > 6 && StartsWith(cmd, len, "recall")) t.LoadScene(Number(cmd + 6));
    else if (StartsWith(cmd, len, ">r")) t.LoadScene(Number(cmd + 2));
    else return false;
    return true;
}

// n "?": the query for input n, answered with the outputs that carry it.
bool Query(MxCommandTarget& t, const char* cmd, unsigned short len, int& result)
{
    if (len < 2 || len > 4 || cmd[len - 1] != '?') return false;
    unsigned short n = Number(cmd);
    result = (n == 0 || n > t.Ports()) ? MX_CMD_ERR : int(n);
    return true;
}

bool InputSeparator(char c)
{
    return c == 'x' || c == '*' || c == 'v' || c == 'o' || c == 'b';
}

// n sep o1 [& o2 ...]: entry 0 of the list is the input, the rest are outputs. A
// later input separator starts over. Nothing is routed unless every number fits.
int Route(MxCommandTarget& t, char* cmd, unsigned short len)
{
    unsigned short list[MX_CMD_MAX];
    int count = 0;
    int field = 0;
    for (int i = 0; i < len; ++i) {
        char c = cmd[i];
        if (InputSeparator(c)) {
            cmd[i] = '\0';
            list[0] = Number(cmd + field);
            count = 1;
            field = i + 1;
        } else if (c == '&' || c == ',') {
            if (count == 0 || count == MX_CMD_MAX) return MX_CMD_ERR;
            cmd[i] = '\0';
            list[count++] = Number(cmd + field);
            field = i + 1;
        }
    }
    // The caller's NUL after the command ends the last field.
    if (count == MX_CMD_MAX) return MX_CMD_ERR;
    list[count++] = Number(cmd + field);
    if (count < 2) return MX_CMD_ERR;

    const int ports = t.Ports();
    if (list[0] > ports) return MX_CMD_ERR;  // input 0 stays: no input
    for (int i = 1; i < count; ++i)
        if (list[i] == 0 || list[i] > ports) return MX_CMD_ERR;
    for (int i = 0; i < count; ++i) list[i] = (unsigned short)(list[i] - 1);
    t.OneToSome(list[0], list + 1, count - 1);
    return MX_CMD_OK;
}

} // namespace

int MxInterpretCommand(MxCommandTarget& t, char* cmd, unsigned short len)
{
    if (len >= 2 && cmd[0] == '0' && cmd[1] == 'm') {
        cmd += 2;
        len = (unsigned short)(len - 2);
    }

    int result = MX_CMD_ERR;
    switch (FixedLength(t, cmd, len, result)) {
    case Next::Done:
        return result;
    case Next::Scenes:
        if (SceneCommand(t, cmd, len, &result)) return result;
        if (StartsWith(cmd, len, ">c")) {
            cmd += 2;
            len = (unsigned short)(len - 2);
        }
        break;
    case Next::Query:
        break;
    }

    if (Query(t, cmd, len, result)) return result;
    if (len == 0) return MX_CMD_ERR;
    return Route(t, cmd, len);
}

int MxFormatReply(int result, char* buf)
{
    const int ports = MxPortCount();
    if (result == MX_CMD_OK) {
        std::memcpy(buf, "OK.", 3);
        return 3;
    }
    if (result < 1 || result > ports) {
        std::memcpy(buf, "ERR.", 4);
        return 4;
    }
    const uint16_t input = uint16_t(result - 1);
    int n = std::snprintf(buf, MX_REPLY_MAX, "%dx", result);
    bool any = false;
    for (int o = 1; o <= ports && n < MX_REPLY_MAX - 8; ++o) {
        if (MxRouteGet(o - 1) != input) continue;
        n += std::snprintf(buf + n, size_t(MX_REPLY_MAX - n), "%d&", o);
        any = true;
    }
    if (any) --n;  // the last "&"
    buf[n++] = '.';
    return n;
}

namespace {

// Carries nothing out: notes the scene a command would recall.
class RecallProbe final : public MxCommandTarget {
public:
    int Ports() override { return MxPortCount(); }
    void OneToAll(unsigned short) override {}
    void AllToAll() override {}
    void OneToSome(unsigned short, unsigned short*, int) override {}
    int SaveScene(int) override { return 0; }
    void LoadScene(int n) override { scene = n; }
    void SetBeep(int) override {}
    int scene = 0;
};

} // namespace

int MxRecallScene(const char* cmd, size_t len)
{
    if (len > 0xFFFF) return 0;
    std::string copy(cmd, len);
    RecallProbe probe;
    MxInterpretCommand(probe, &copy[0], (unsigned short)len);
    return probe.scene >= 1 && probe.scene <= MxSceneCount() ? probe.scene : 0;
}

#pragma once
// A board root on a PC: the folder tree of the board, pseudo-terminals standing in
// for the five UARTs, record files for GPIO and SPI, sysfs files for backlight and
// temperature. Used by the simulator and by the end-to-end tests.

#include <string>

class MxSimRoot {
public:
    enum Uart { Ir = 0, Keypad = 1, Matrix = 2, Control0 = 3, Control1 = 4, UartCount = 5 };

    // Makes the tree in dir (created if missing). Returns false with a reason.
    bool Create(const std::string& dir, std::string* error = nullptr);
    ~MxSimRoot();

    const std::string& Dir() const { return m_dir; }
    std::string Path(const char* abs) const { return m_dir + abs; }

    // The master side of each UART pseudo-terminal (non-blocking, raw), and the path
    // of its slave that the unit opens through <root>/dev/ttymxcN.
    int Master(Uart u) const { return m_master[u]; }
    const std::string& SlavePath(Uart u) const { return m_slavePath[u]; }

    // Closes the pseudo-terminal of u and makes a new one in its place, as when a
    // cable is pulled and plugged again (the unit keeps its old descriptor).
    bool ReplaceUart(Uart u);
    // Removes the <root>/dev link of u (a port missing at start).
    void RemoveUart(Uart u);

    static std::string MakeTempDir(const char* prefix);
    static bool WriteFile(const std::string& path, const std::string& content);
    static std::string ReadFile(const std::string& path);

private:
    bool MakePty(Uart u, std::string* error);

    std::string m_dir;
    int m_master[UartCount] = {-1, -1, -1, -1, -1};
    int m_keepSlave[UartCount] = {-1, -1, -1, -1, -1};
    std::string m_slavePath[UartCount];
};

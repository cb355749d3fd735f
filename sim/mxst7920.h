#pragma once
// Plays the panel's LCD controller (ST7920, serial mode, graphic display): takes the
// bytes the unit sends over SPI, in any chunking, and keeps the 128 x 64 picture they
// draw. A transfer starts with a sync byte (0xF8 instruction, 0xFA data); each byte
// after it comes as two, high nibble then low nibble, each in the upper four bits.

#include <cstddef>
#include <cstdint>
#include <string>

class QImage;

class MxSt7920 {
public:
    static constexpr int kWidth = 128;
    static constexpr int kHeight = 64;

    void Feed(const uint8_t* bytes, size_t len);
    void Feed(const std::string& bytes) { Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()); }

    // True where the dot is on (dark).
    bool Dot(int x, int y) const;
    // Graphic display switched on by the function-set instruction.
    bool GraphicOn() const { return m_graphic; }
    // Data bytes written to the graphic memory so far.
    uint64_t DataBytes() const { return m_dataBytes; }
    // Number of times the whole graphic memory (32 rows) has been written since the
    // decoder started: counts a completed frame when row 31's data is done.
    uint64_t Frames() const { return m_frames; }

    // The picture as 64 lines of 128 characters, '#' a dot on, '.' off.
    std::string Text() const;
    // The picture scaled by scale, dark dots on a light green-grey ground.
    QImage Image(int scale = 1) const;

private:
    void Instruction(uint8_t b);
    void Data(uint8_t b);

    uint8_t m_gdram[32][32] = {};  // row, byte: bytes 0..15 line row, 16..31 line row + 32
    enum class Sync { None, Instruction, Data } m_sync = Sync::None;
    bool m_haveHigh = false;
    uint8_t m_high = 0;
    bool m_extended = false;
    bool m_graphic = false;
    bool m_expectVertical = true;
    int m_row = 0;
    int m_column = 0;  // byte within the graphic row
    uint64_t m_dataBytes = 0;
    uint64_t m_frames = 0;
};

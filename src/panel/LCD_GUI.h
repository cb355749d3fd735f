#pragma once
// The front panel: a 128 x 64 monochrome LCD (ST7920 controller, serial mode over
// SPI) fed from an in-memory frame buffer, a keypad board and an infra-red receiver
// on two UARTs, and two threads: thread_lcd sends the frame buffer when it changed,
// thread_keypad runs the kit, the pages and the menu.

#include <atomic>
#include <cstdint>
#include <pthread.h>

constexpr int LCD_XSIZE = 128;
constexpr int LCD_YSIZE = 64;

// Frame buffer: one colour index per pixel, (x, y) at y * 128 + x; 0 = black (dot
// on), 1 = white (dot off).
extern uint16_t pLcdBuffer[LCD_XSIZE * LCD_YSIZE];
// Set by every write through the cursor path, cleared by the refresh thread.
extern std::atomic<int> nLcdBufferChanged;
extern int nCurX, nCurY;

extern int fd_spi_dev;
extern int fd_keypad_dev;
extern int fd_iruart_dev;
extern uint8_t mode;    // SPI mode: CPOL 1, CPHA 1, chip select active high
extern uint8_t bits;    // SPI word size
extern uint32_t speed;  // SPI clock, Hz
extern std::atomic<int> run;  // both panel threads loop while non-zero
extern pthread_t tid_lcd, tid_keypad;
extern std::atomic<uint32_t> OS_TimeMS;  // the kit's millisecond time base

// Frame-buffer primitives (the driver layer under the kit's hooks).
void BSP_LCD_Init();
void BSP_LCD_SetCursor(int x, int y);
void BSP_LCD_WriteRAM_Prepare();
void BSP_LCD_ReadRAM_Prepare();
void BSP_LCD_WriteData(uint16_t value);
uint16_t BSP_LCD_ReadData();
void BSP_LCD_SetPixel(int x, int y, uint16_t value);
uint16_t BSP_LCD_GetPixel(int x, int y);

// Devices and threads. LCD_GUI_Init returns 0, or -1 when a device cannot be opened
// or a thread cannot be started.
int LCD_GUI_Init();
void LCD_GUI_DeInit();
void* thread_lcd(void*);
void* thread_keypad(void*);
// Packs the frame buffer and sends it to the LCD: 32 graphic rows of an address
// transfer and a 65-byte data transfer.
void lcd_refresh();
// Wakes thread_lcd when the frame buffer changed; the kit's thread calls it after
// drawing.
void LcdRefreshWake();
void lcd_on();
void lcd_off();
void msleep(unsigned ms);

// The six kit windows of the panel: 0 start, 1 view, 2 switch, 3 scene, 4 setup,
// 5 menu bar.
extern int16_t hWin[6];
int GUI_Task();
int16_t StartPageCreate();
int16_t MenuPageCreate();
int16_t ViewPageCreate();
int16_t SwitchPageCreate();
int16_t ScenePageCreate();
int16_t SetupPageCreate();

// Start picture: 128 x 64, one colour index (0 black, 1 white) per byte.
extern uint8_t acbmp_startup[LCD_XSIZE * LCD_YSIZE];
// Rebuilds the start picture from the top 64 lines of a 1024-pixel, 16-bit frame
// buffer of len bytes: a pixel of 0 shows white. Lines beyond len keep their pixels.
void MxStartPictureFromFrameBuffer(const uint8_t* fb, int len);

#pragma once
// Facts of the board that the unit and the simulator share, so that they cannot
// drift: GPIO lines, the paths of devices and stores (as the board names them,
// before the board root), and the factory values.

// GPIO lines of "/dev/gpiodev".
constexpr int MX_GPIO_BACKLIGHT = 0;     // display backlight power
constexpr int MX_GPIO_LCD_RESET = 1;     // front-panel display reset, active low
constexpr int MX_GPIO_LCD_POWER_A = 2;   // front-panel display on: both lines 1
constexpr int MX_GPIO_LCD_POWER_B = 3;
constexpr int MX_GPIO_BUZZER = 4;
constexpr int MX_GPIO_ACTIVITY = 8;      // on while a route commit is sent and stored
constexpr int MX_GPIO_PANEL_SCENE = 9;   // front-panel mode indicators
constexpr int MX_GPIO_PANEL_SWITCH = 10;

// What each line does, as the simulator shows it.
inline const char* MxGpioLineName(int line)
{
    switch (line) {
    case MX_GPIO_BACKLIGHT: return "backlight power";
    case MX_GPIO_LCD_RESET: return "panel reset";
    case MX_GPIO_LCD_POWER_A: case MX_GPIO_LCD_POWER_B: return "panel display";
    case MX_GPIO_BUZZER: return "buzzer";
    case MX_GPIO_ACTIVITY: return "activity";
    case MX_GPIO_PANEL_SCENE: case MX_GPIO_PANEL_SWITCH: return "panel mode led";
    default: return "line";
    }
}

// Devices.
constexpr const char* MX_PATH_GPIO = "/dev/gpiodev";
constexpr const char* MX_PATH_SPI = "/dev/spidev2.0";
constexpr const char* MX_PATH_FRAMEBUFFER = "/dev/fb0";
constexpr const char* MX_PATH_IR = "/dev/ttymxc0";
constexpr const char* MX_PATH_KEYPAD = "/dev/ttymxc1";
constexpr const char* MX_PATH_MATRIX = "/dev/ttymxc2";
constexpr const char* MX_PATH_CONTROL0 = "/dev/ttymxc3";
constexpr const char* MX_PATH_CONTROL1 = "/dev/ttymxc4";
constexpr const char* MX_PATH_BRIGHTNESS = "/sys/class/backlight/backlight.8/brightness";
constexpr const char* MX_PATH_TEMPERATURE = "/sys/devices/virtual/thermal/thermal_zone0/temp";

// Stores.
constexpr const char* MX_PATH_SETUP = "/home/app/config/setup.ini";
constexpr const char* MX_PATH_CAPTION = "/home/app/config/caption.ini";
constexpr const char* MX_PATH_ETH0 = "/etc/eth0.conf";
constexpr const char* MX_PATH_ETH1 = "/etc/eth1.conf";
constexpr const char* MX_PATH_SCENE = "/home/app/data/scene%d";
constexpr const char* MX_PATH_SPLICE_LIST = "/home/app/data/splice%d.ini";
constexpr const char* MX_PATH_WEB_SPLICE_DIR = "/home/www/splice/";
constexpr const char* MX_PATH_WEB_SPLICE = "/home/www/splice/splice.txt";
constexpr const char* MX_PATH_WEB_SPLICE_SCENE = "/home/www/splice/splice%d.txt";

// Factory values.
constexpr const char* MX_FACTORY_ETH0_ADDRESS = "192.168.0.80";
constexpr const char* MX_FACTORY_ETH0_NETMASK = "255.255.255.0";
constexpr const char* MX_FACTORY_ETH0_GATEWAY = "192.168.0.1";
constexpr const char* MX_FACTORY_ETH1_ADDRESS = "192.168.1.80";
constexpr const char* MX_FACTORY_ETH1_NETMASK = "255.255.255.0";
constexpr const char* MX_FACTORY_ETH1_GATEWAY = "192.168.1.1";
constexpr int MX_FACTORY_BAUDRATE = 115200;
constexpr int MX_MATRIX_BAUDRATE = 115200;
constexpr int MX_PANEL_BAUDRATE = 115200;
constexpr const char* MX_FACTORY_IMAGES = "default";
constexpr const char* MX_FACTORY_LANGUAGE = "en";
constexpr int MX_FACTORY_ROUTER_PORT = 9990;

/* Baseline of the idle figures: a process that does nothing but sleep 10 ms per pass,
 * as the unit's communication thread would if it only slept. */
#include <time.h>

int main(void)
{
    struct timespec ts = {0, 10 * 1000 * 1000};
    for (;;) nanosleep(&ts, 0);
}

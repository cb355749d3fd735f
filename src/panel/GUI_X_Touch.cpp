// Touch hooks of the kit. The panel has no touch sensor: activation does nothing and a
// measurement is the mean of the fourth to sixth smallest of ten fixed samples.
#include <algorithm>

namespace {

int MeasureIdle()
{
    int samples[10] = {5, 7, 9, 3, 2, 6, 4, 0, 3, 1};
    std::sort(samples, samples + 10);
    return (samples[3] + samples[4] + samples[5]) / 3;
}

} // namespace

void GUI_TOUCH_X_ActivateX() {}
void GUI_TOUCH_X_ActivateY() {}
int GUI_TOUCH_X_MeasureX() { return MeasureIdle(); }
int GUI_TOUCH_X_MeasureY() { return MeasureIdle(); }

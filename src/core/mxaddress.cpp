/*
 * Validates dotted address text in one pass, failing at the first misfit.
 */
#include "mxaddress.h"

bool MxIsAddress(const char* text)
{
    if (!text) return false;
    const char* p = text;
    for (int group = 0; group < 4; ++group) {
        if (group > 0 && *p++ != '.') return false;
        int digits = 0, value = 0;
        for (; *p >= '0' && *p <= '9'; ++p) {
            // Stopping at a fourth digit keeps value within 999, so it cannot overflow.
            if (++digits > 3) return false;
            value = value * 10 + (*p - '0');
        }
        if (digits == 0 || value > 255) return false;
    }
    // Trailing text fails, as in "1.2.3.4.5".
    return *p == '\0';
}

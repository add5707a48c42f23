/*
 * Keeps one process-wide animation switch, and duration() turns any requested length into zero
 * while it is off.
 */
#include "QuendKivoApp/kit/Animations.h"

namespace kivo::animations {

namespace {
bool animationsOn = true;
}

bool enabled()
{
    return animationsOn;
}
void setEnabled(bool on)
{
    animationsOn = on;
}
int duration(int milliseconds)
{
    return animationsOn ? milliseconds : 0;
}

} // namespace kivo::animations

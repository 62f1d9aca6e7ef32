#pragma once
// What the meters and read-out cells show, with their holds and timers, kept
// by the editor and advanced by its timer. Message thread only.

/** The displayed meter state, in the editor as `meterDisplay`. Levels in dB
    (-144 stands for no value), timers in seconds. */
struct MeterDisplayState
{
    float outLevelL = -60.0f, outLevelR = -60.0f;
    float outHoldL = -60.0f, outHoldR = -60.0f;
    float tpLevelL = -144.0f, tpLevelR = -144.0f;
    float truePeakReadout = -144.0f;
    float tpHoldL = -144.0f, tpHoldR = -144.0f;
    float tpHoldTimerL = 0.0f, tpHoldTimerR = 0.0f;
    float grLevel = 0.0f;
    float grMarker = 0.0f;
    int grMarkerHoldTicks = 0;
    float grReadout = 0.0f;
    float grReadoutTimer = 0.0f;
    float maxGr = 0.0f;
    float integratedLufs = -144.0f;
    float psr = -144.0f;
    float loudnessRange = 0.0f;
    bool clipLitL = false, clipLitR = false;
    float clipTimerL = 0.0f, clipTimerR = 0.0f;
    float pulsePhase = 0.0f;

    /** What the RESET button clears: read-outs, holds and lamps. The bars, the
        gain-reduction marker and the pulse keep their values and fall back at
        their own rates. */
    void clearForReset() noexcept
    {
        clipLitL = clipLitR = false;
        clipTimerL = clipTimerR = tpHoldTimerL = tpHoldTimerR = 0.0f;
        grLevel = grReadout = grReadoutTimer = maxGr = loudnessRange = 0.0f;
        outHoldL = outHoldR = -60.0f;
        truePeakReadout = tpHoldL = tpHoldR = integratedLufs = psr = -144.0f;
    }
};

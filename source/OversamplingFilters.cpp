#include "PluginProcessor.h"

// The oversampler's filters for the processor's figures (oversamplingStages), frozen here
// so that no libm's last bits can move them: JUCE's FilterDesign computes them in double
// through tan, pow, log, sin and cos, whose last bits differ between libm builds, and
// their single-precision roundings with them. They are what Oversampler::design (JUCE's
// designIIRLowpassHalfBandPolyphaseAllpassMethod, and the phase delay JUCE measures for
// each stage's latency) gave for those figures with JUCE 8.0.6 and glibc 2.36 on x86-64,
// written as hex floats, which are exact. The test
// Oversampler.JucesDesignOnThisMachineGivesTheFrozenFilters holds the design on the
// machine that builds to this table and prints the table it gets.
Oversampler::Filters KorvanellAudioProcessor::oversamplingFilters()
{
    // Each stage, from the host rate up: the up filter's direct and delayed branches, the
    // down filter's, and the stage's latency in samples at its raised rate.
    return { {
        { { { 0x1.769aep-5f, 0x1.547b2cp-2f, 0x1.538f38p-1f, 0x1.de225ap-1f }, { 0x1.583e48p-3f, 0x1.024bf4p-1f, 0x1.9b892ap-1f } },
          { { 0x1.bc2664p-5f, 0x1.88480cp-2f, 0x1.7f585ap-1f }, { 0x1.930adp-3f, 0x1.257222p-1f, 0x1.d41e4ep-1f } },
          0x1.9193bcp+2f },
        { { { 0x1.bc423p-5f, 0x1.985e3cp-2f, 0x1.b9d05ep-1f }, { 0x1.98fc18p-3f, 0x1.3e0068p-1f } },
          { { 0x1.21db7ap-4f, 0x1.06bde6p-1f }, { 0x1.080aa4p-2f, 0x1.a2776cp-1f } },
          0x1.4b9c28p+2f },
        { { { 0x1.472204p-4f, 0x1.1734aap-1f }, { 0x1.22a428p-2f, 0x1.ab380ap-1f } },
          { { 0x1.d4e3aep-4f, 0x1.8a35fep-1f }, { 0x1.97628p-2f } },
          0x1.09956cp+2f },
        { { { 0x1.472204p-4f, 0x1.1734aap-1f }, { 0x1.22a428p-2f, 0x1.ab380ap-1f } },
          { { 0x1.d4e3aep-4f, 0x1.8a35fep-1f }, { 0x1.97628p-2f } },
          0x1.09956cp+2f },
        { { { 0x1.07142p-3f, 0x1.94d36cp-1f }, { 0x1.b7e058p-2f } },
          { { 0x1.b55552p-3f }, { 0x1.608a04p-1f } },
          0x1.8f7562p+1f },
    } };
}

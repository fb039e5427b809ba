#pragma once

#include <cmath>
#include <stdexcept>
#include <string_view>

/** Figures several tests hold the processor to, kept here once, each with why it holds and how to make it again. */
namespace expected
{
/**
    One sample through each tube stage at one drive. The decimals were worked out apart
    from this code, in single precision in the stage's order of operations, to six
    significant digits. The hex floats are the stage's exact results, recorded from it
    once they agreed with the decimals: the output's bits are the same on every CPU
    (source/FloatRules.h), so any change of the formula, its constants, the tanh or the
    order of the arithmetic changes them. A change meant to change the sound: check the
    decimals again, then copy the values TubeStage.GivesTheReferenceValues prints.
*/
struct TubeValue
{
    float drive, x;
    double mono, mid, side;               // to six significant digits
    float exactMono, exactMid, exactSide; // the bits
};

inline constexpr TubeValue tubeValues[] = {
    { 100.0f, 0.1f, 0.232542, 0.216216, 0.252114, 0x1.dc3fp-3f, 0x1.bacf7ap-3f, 0x1.022a24p-2f },
    { 100.0f, 0.5f, 0.830729, 0.820780, 0.852544, 0x1.a95554p-1f, 0x1.a43d52p-1f, 0x1.b480a6p-1f },
    { 100.0f, -0.5f, -0.653491, -0.640341, -0.701365, -0x1.4e967p-1f, -0x1.47dab8p-1f, -0x1.67194cp-1f },
    { 100.0f, 1.0f, 1.07974, 1.10686, 1.09044, 0x1.14698ep+0f, 0x1.1b5b2p+0f, 0x1.1726c4p+0f },
    { 100.0f, -1.0f, -0.880464, -0.895853, -0.925433, -0x1.c2cc26p-1f, -0x1.caad2ep-1f, -0x1.d9d24cp-1f },
    { 100.0f, 2.0f, 1.48133, 1.55793, 1.49133, 0x1.7b3894p+0f, 0x1.8ed444p+0f, 0x1.7dc7fep+0f },
    { 100.0f, 100.0f, 40.6813, 45.4890, 40.6913, 0x1.45736p+5f, 0x1.6be964p+5f, 0x1.4587dcp+5f },
    { 50.0f, 0.5f, 0.633540, 0.625210, 0.649462, 0x1.445f66p-1f, 0x1.401b8cp-1f, 0x1.4c8656p-1f },
    { 50.0f, -0.5f, -0.554944, -0.548371, -0.580520, -0x1.1c21a6p-1f, -0x1.18c414p-1f, -0x1.2939f8p-1f },
    { 50.0f, 1.0f, 1.03730, 1.05026, 1.04605, 0x1.098cb6p+0f, 0x1.0cddeap+0f, 0x1.0bc9bap+0f },
    { 50.0f, -1.0f, -0.922519, -0.931866, -0.950059, -0x1.d8547p-1f, -0x1.dd1d96p-1f, -0x1.e66e2ep-1f },
};

/** The row for one drive and input, named as they are written above. */
inline const TubeValue& tubeValue (float drive, float x)
{
    for (const auto& value : tubeValues)
        if (value.drive == drive && value.x == x)
            return value;
    throw std::out_of_range ("no tube value for that drive and input");
}

/**
    A stage's small-signal slope, the gain its curve has at 0: with d the drive in
    percent over 100, the dry part gives 1 - a d and the saturated copy b d (1 + k d)
    (tanh (g x) ~ g x), all over the normaliser's 1 + n d, and the harmonic sum adds
    nothing to first order. Each row is that formula at the stage's constants in
    source/TubeStage.h, worked out here by hand: changing a constant means working the
    row out again.
*/
struct StageSlope
{
    const char* stage; // "mono", "mid" or "side"
    float drive;
    double slope;

    /** The slope as a gain in decibels. */
    double decibels() const { return 20.0 * std::log10 (slope); }
};

inline constexpr StageSlope stageSlopes[] = {
    { "mono", 100.0f, (1.0 - 0.4 + 0.8 * 3.5) / 1.5 },
    { "mid", 100.0f, (1.0 - 0.35 + 0.75 * 3.2) / 1.45 },
    { "side", 100.0f, (1.0 - 0.4 + 0.82 * 3.8) / 1.5 },
    { "mono", 50.0f, (1.0 - 0.2 + 0.4 * 2.25) / 1.25 },
    { "mid", 50.0f, (1.0 - 0.175 + 0.375 * 2.1) / 1.225 },
    { "side", 50.0f, (1.0 - 0.2 + 0.41 * 2.4) / 1.25 },
    { "mono", 0.1f, (1.0 - 0.4e-3 + 0.8e-3 * 1.0025) / 1.0005 },
    // Below a drive of 0.1 the stages pass the samples as they are.
    { "mono", 0.0f, 1.0 },
    { "mid", 0.0f, 1.0 },
    { "side", 0.0f, 1.0 },
};

/** The row for one stage and drive. */
inline const StageSlope& stageSlope (const char* stage, float drive)
{
    for (const auto& slope : stageSlopes)
        if (std::string_view (slope.stage) == stage && slope.drive == drive)
            return slope;
    throw std::out_of_range ("no slope for that stage and drive");
}

/**
    The dither's RMS level before the output gain: triangular noise of 2^-16 peak (the
    sum of two uniform values of 2^-17 each, RMS 2^-16 / sqrt 6), first-differenced,
    which doubles its variance: 2^-16 / sqrt 3. It follows from source/Dither.h's
    levels; a change of the dither's level or shape means working it out again.
*/
inline constexpr double ditherRms = 1.52587890625e-5 / 1.7320508075688772;
} // namespace expected

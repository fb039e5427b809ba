#pragma once

#include "files/HiddenOutput.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <vector>

namespace KorvanellRender
{
/** A CD's frame (a sector): 588 samples of 16-bit stereo, 2352 bytes; 75 of them a second. */
inline constexpr int samplesPerCdFrame = 588, cdFramesPerSecond = 75, bytesPerCdFrame = samplesPerCdFrame * 4;

/** The silence every disc holds before its first track, in frames: 2 s. */
inline constexpr int firstPregapFrames = 2 * cdFramesPerSecond;

/** One track of a disc: its audio, a delivery of 16-bit stereo at 44.1 kHz, and what the disc says of it. */
struct DiscTrack
{
    juce::File audio, named;             // its delivery, and how messages name it: its input
    juce::int64 numSamples = 0;          // its length in samples, as its file holds them
    juce::String isrc, title, performer; // empty when not given
};

/** A disc: its tracks in order, the silence between them, and what the disc says of itself. */
struct Disc
{
    std::vector<DiscTrack> tracks;
    int gapFrames = firstPregapFrames;      // silence before each track after the first
    juce::String catalog, title, performer; // catalog: 13 digits, UPC/EAN; empty when not given
};

/**
    Where a track lies in the image, in samples from the image's start (which is track 1's
    index 01, 2 s into the disc). Its pregap (index 00) and its start (index 01) fall on
    frames; its own samples start at `audioStart`, which is `start` but for a track that
    follows another without a gap: its samples go on from the last of the one before,
    so that the audio plays through, and its index 01 falls on the frame at or before its
    first sample. Before a gap, and at the disc's end, a track whose length is not a whole
    number of frames is padded with silence to the next frame.
*/
struct TrackPlace
{
    juce::int64 pregap = 0, start = 0, audioStart = 0, end = 0; // end: the next track's pregap, or the lead-out
};

/** Why this is not an ISRC: 12 characters, CC XXX YY NNNNN (country, registrant, year, serial), given with or without the dashes between. Empty when it is. */
juce::String whyNotAnIsrc (const juce::String& isrc);

/** An ISRC as a disc holds it: 12 characters, in capitals, without dashes. */
juce::String isrcOnDisc (const juce::String& isrc);

/** Why this is not a disc's catalogue number: 13 digits (an EAN-13; a UPC-A with a 0 before it) whose last is its check digit. Empty when it is. */
juce::String whyNotACatalogNumber (const juce::String& catalog);

/** Why CD-TEXT cannot hold this text: longer than a CUE sheet's 80 characters, a character outside ISO 8859-1 (CD-TEXT's), or a double quote. Empty when it can. */
juce::String whyNotCdText (const juce::String& text);

/** Whether the disc or a track has a title or a performer, for which the sheets carry CD-TEXT. */
bool hasCdText (const Disc& disc);

/** Why the tracks cannot be one disc: none or more than 99, one shorter than 4 s, a disc past 79 min 57 s, a bad ISRC or text, CD-TEXT past its 253 packs. Empty when they can. */
juce::String whyNotADisc (const Disc& disc);

/** Lays the tracks out on the image. */
std::vector<TrackPlace> layOut (const Disc& disc);

/** The disc's time of an image position (samples), as MM:SS:FF, 2 s pregap included when `onDisc`. */
juce::String discTime (juce::int64 samples, bool onDisc);

/**
    Writes a disc image for `name` (NAME.bin, NAME.cue, NAME.toc, NAME-pq.txt) into hidden
    files beside them, each read back and held to what was written, and hands them over,
    still hidden, with the names they go to. The image's samples are the tracks' files',
    read as they are; every track must be 16-bit stereo at 44.1 kHz. `stop` ends it,
    leaving nothing. The reason when it cannot.
*/
juce::Result writeCdImage (Disc& disc,
                           const juce::File& name,
                           const std::atomic<bool>* stop,
                           std::vector<std::pair<juce::File, std::unique_ptr<HiddenOutput>>>& written);

/** The four files an image for `name` is written to. */
std::vector<juce::File> cdImageFiles (const juce::File& name);
} // namespace KorvanellRender

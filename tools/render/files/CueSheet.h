#pragma once

#include "files/CdImage.h"

namespace KorvanellRender
{
/** The CUE sheet of a disc whose image is the file `binName`, in ISO 8859-1, as CD-TEXT is. */
std::string cueSheet (const Disc& disc, const std::vector<TrackPlace>& places, const juce::String& binName);

/** The disc's TOC file for cdrdao, its samples read little-endian (SWAP) from `binName`. */
std::string tocFile (const Disc& disc, const std::vector<TrackPlace>& places, const juce::String& binName);

/** The PQ sheet a plant asks for: each track's index times on the disc, length, pregap and ISRC, the catalogue number and the total time. */
std::string pqSheet (const Disc& disc, const std::vector<TrackPlace>& places, const juce::String& binName);
} // namespace KorvanellRender

#include "files/CueSheet.h"

#include "job/Program.h"

namespace KorvanellRender
{
namespace
{
/** Text in ISO 8859-1, CD-TEXT's, as whyNotCdText lets through. */
std::string latin1 (const juce::String& text)
{
    std::string bytes;
    for (const auto c : text)
        bytes += static_cast<char> (c);
    return bytes;
}

/** Text as a TOC file's string holds it: ASCII, other characters and backslashes as octal escapes, in double quotes. */
std::string tocString (const juce::String& text)
{
    std::string quoted = "\"";
    for (const auto c : text)
        if (c < 0x80 && c != '\\')
            quoted += static_cast<char> (c);
        else
        {
            quoted += '\\';
            for (const auto shift : { 6, 3, 0 })
                quoted += static_cast<char> ('0' + ((static_cast<int> (c) >> shift) & 7));
        }
    return quoted + "\"";
}

std::string cueTime (juce::int64 samples)
{
    return discTime (samples, false).toStdString();
}

/** A CUE sheet's TITLE and PERFORMER lines, those given, indented. */
std::string cueText (const juce::String& title, const juce::String& performer, const std::string& indent)
{
    std::string lines;
    if (title.isNotEmpty())
        lines += indent + "TITLE \"" + latin1 (title) + "\"\n";
    if (performer.isNotEmpty())
        lines += indent + "PERFORMER \"" + latin1 (performer) + "\"\n";
    return lines;
}

/** A TOC file's CD-TEXT block: the disc's with the language map. */
std::string tocText (const juce::String& title, const juce::String& performer, bool ofDisc)
{
    return std::string ("CD_TEXT {\n") + (ofDisc ? "  LANGUAGE_MAP { 0 : EN }\n" : "") + "  LANGUAGE 0 {\n    TITLE " + tocString (title) + "\n    PERFORMER "
         + tocString (performer) + "\n  }\n}\n";
}
} // namespace

std::string cueSheet (const Disc& disc, const std::vector<TrackPlace>& places, const juce::String& binName)
{
    std::string sheet = "REM COMMENT \"" + latin1 (versionLine().trim()) + "\"\n";
    if (disc.catalog.isNotEmpty())
        sheet += "CATALOG " + disc.catalog.toStdString() + "\n";
    sheet += cueText (disc.title, disc.performer, "");
    sheet += "FILE \"" + latin1 (binName) + "\" BINARY\n";
    for (size_t i = 0; i < disc.tracks.size(); ++i)
    {
        const auto& track = disc.tracks[i];
        const auto& place = places[i];
        sheet += "  TRACK " + juce::String (static_cast<int> (i) + 1).paddedLeft ('0', 2).toStdString() + " AUDIO\n";
        sheet += cueText (track.title, track.performer, "    ");
        if (track.isrc.isNotEmpty())
            sheet += "    ISRC " + isrcOnDisc (track.isrc).toStdString() + "\n";
        if (place.pregap < place.start)
            sheet += "    INDEX 00 " + cueTime (place.pregap) + "\n";
        sheet += "    INDEX 01 " + cueTime (place.start) + "\n";
    }
    return sheet;
}

std::string tocFile (const Disc& disc, const std::vector<TrackPlace>& places, const juce::String& binName)
{
    const auto withText = hasCdText (disc);
    std::string toc = "// " + latin1 (versionLine().trim()) + ": " + latin1 (binName)
                    + " holds its samples little-endian, as a CUE sheet's BINARY file does, hence SWAP\nCD_DA\n";
    if (disc.catalog.isNotEmpty())
        toc += "CATALOG \"" + disc.catalog.toStdString() + "\"\n";
    if (withText)
        toc += tocText (disc.title, disc.performer, true);
    for (size_t i = 0; i < disc.tracks.size(); ++i)
    {
        const auto& track = disc.tracks[i];
        const auto& place = places[i];
        toc += "\nTRACK AUDIO\n";
        if (track.isrc.isNotEmpty())
            toc += "ISRC \"" + isrcOnDisc (track.isrc).toStdString() + "\"\n";
        if (withText)
            toc += tocText (track.title, track.performer, false);
        // Positions in samples, which the frames make whole.
        toc += "FILE " + tocString (binName) + " SWAP " + std::to_string (place.pregap) + " " + std::to_string (place.end - place.pregap) + "\n";
        if (place.pregap < place.start)
            toc += "START " + cueTime (place.start - place.pregap) + "\n";
    }
    return toc;
}

std::string pqSheet (const Disc& disc, const std::vector<TrackPlace>& places, const juce::String& binName)
{
    auto line = [] (const juce::String& text)
    {
        return latin1 (text) + "\n";
    };
    std::string sheet = line ("PQ sheet of " + binName + ", made by " + versionLine().trim());
    sheet += line ("Catalogue number (UPC/EAN): " + (disc.catalog.isNotEmpty() ? disc.catalog : juce::String ("none")));
    sheet += line ("Title: " + disc.title);
    sheet += line ("Performer: " + disc.performer);
    sheet += line ("Tracks: " + juce::String (static_cast<int> (disc.tracks.size())));
    sheet += line ("Total time: " + discTime (places.back().end, true) + " (MM:SS:FF, 75 frames a second)");
    sheet += line ("Times are the disc's, from " + discTime (0, false) + " where track 1's 2 s pregap starts; a length runs from index 01 to the next track's index 00.");
    sheet += line ("");
    sheet += line ("Track  Index 00  Index 01  Length    Pregap    ISRC          Title / Performer");
    for (size_t i = 0; i < disc.tracks.size(); ++i)
    {
        const auto& track = disc.tracks[i];
        const auto& place = places[i];
        // Track 1's index 00 is the disc's start, before the image's first sample.
        const auto pregap = i == 0 ? juce::int64 { -firstPregapFrames } * samplesPerCdFrame : place.pregap;
        sheet += line (juce::String (static_cast<int> (i) + 1).paddedLeft ('0', 2) + "     " + discTime (pregap, true) + "  " + discTime (place.start, true) + "  "
                       + discTime (place.end - place.start, false) + "  " + discTime (place.start - pregap, false) + "  "
                       + (track.isrc.isNotEmpty() ? isrcOnDisc (track.isrc) : juce::String ("none").paddedRight (' ', 12)) + "  " + track.title + " / "
                       + track.performer);
    }
    return sheet;
}
} // namespace KorvanellRender

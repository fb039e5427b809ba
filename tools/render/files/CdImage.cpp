#include "files/CdImage.h"

#include "files/AudioFiles.h"
#include "files/CueSheet.h"
#include "files/OutputFile.h"
#include "job/Messages.h"

namespace KorvanellRender
{
namespace
{
constexpr int mostTracks = 99;
constexpr juce::int64 shortestTrack = 4 * 44100;                        // samples: a CD's tracks last 4 s at least
constexpr juce::int64 longestDisc = (79 * 60 + 57) * cdFramesPerSecond; // frames, the 2 s pregap included
constexpr int longestText = 80;
constexpr int cdTextPacks = 256, cdTextSizePacks = 3, cdTextPackBytes = 12;

/** The next frame's first sample at or after this one. */
juce::int64 roundUpToFrame (juce::int64 samples)
{
    return (samples + samplesPerCdFrame - 1) / samplesPerCdFrame * samplesPerCdFrame;
}

/** Whether the characters, `from` to `to`, are all of the kind. */
bool allOf (const juce::String& text, int from, int to, bool (*kind) (juce::juce_wchar))
{
    for (auto i = from; i < to; ++i)
        if (! kind (text[i]))
            return false;
    return true;
}

bool isCapitalLetter (juce::juce_wchar c) { return c >= 'A' && c <= 'Z'; }
bool isDigitOnly (juce::juce_wchar c) { return c >= '0' && c <= '9'; }
bool isCapitalOrDigit (juce::juce_wchar c) { return isCapitalLetter (c) || isDigitOnly (c); }

/** The bytes CD-TEXT gives a kind of text (titles, performers) of the disc and every track: each with its ending zero. */
size_t cdTextBytes (const Disc& disc, juce::String DiscTrack::*member, const juce::String& ofDisc)
{
    auto bytes = static_cast<size_t> (ofDisc.length()) + 1;
    for (const auto& track : disc.tracks)
        bytes += static_cast<size_t> ((track.*member).length()) + 1;
    return bytes;
}

/** The packs CD-TEXT needs for the disc's titles and performers; none when it has neither. */
size_t cdTextPacksFor (const Disc& disc)
{
    if (! hasCdText (disc))
        return 0;
    auto packs = [] (size_t bytes)
    {
        return (bytes + cdTextPackBytes - 1) / cdTextPackBytes;
    };
    return packs (cdTextBytes (disc, &DiscTrack::title, disc.title)) + packs (cdTextBytes (disc, &DiscTrack::performer, disc.performer)) + cdTextSizePacks;
}

/** Why one track cannot go on the disc: its length, its ISRC or its text; empty when it can. */
juce::String whyNotATrack (const DiscTrack& track, int number)
{
    const auto what = "track " + juce::String (number) + " (" + quoted (track.named) + ")";
    if (track.numSamples < shortestTrack)
        return what + " lasts " + juce::String (static_cast<double> (track.numSamples) / 44100.0, 2) + " s; a CD's tracks last at least 4 s";
    if (track.isrc.isNotEmpty())
        if (const auto why = whyNotAnIsrc (track.isrc); why.isNotEmpty())
            return what + ": " + why;
    for (const auto& [name, text] : { std::pair ("title", &track.title), std::pair ("performer", &track.performer) })
        if (const auto why = whyNotCdText (*text); why.isNotEmpty())
            return what + ", " + name + ": " + why;
    return {};
}

/** A 64-bit FNV-1a hash of bytes, to hold a file read back to what was written. */
class ByteHash
{
public:
    void add (const char* data, size_t size)
    {
        for (size_t i = 0; i < size; ++i)
            hash = (hash ^ static_cast<juce::uint8> (data[i])) * 0x100000001b3ull;
    }
    bool operator== (const ByteHash& other) const { return hash == other.hash; }

private:
    juce::uint64 hash = 0xcbf29ce484222325ull;
};

/** The image's audio as it is written: silence and the tracks' samples, into the file, hashed as they go. */
class ImageWriter
{
public:
    ImageWriter (const juce::File& file, juce::Result& statusToUse) : status (statusToUse), out (file, status) {}

    /** Writes this many samples of silence. */
    bool writeSilence (juce::int64 numSamples)
    {
        std::vector<char> zeros (static_cast<size_t> (samplesPerCdFrame) * 4, 0);
        for (; numSamples > 0 && status.wasOk(); numSamples -= samplesPerCdFrame)
            write (zeros.data(), static_cast<size_t> (juce::jmin<juce::int64> (numSamples, samplesPerCdFrame)) * 4);
        return status.wasOk();
    }

    /** Writes a 16-bit stereo track's samples, as the reader gives them (left-justified in 32 bits), little-endian. */
    juce::Result writeTrack (juce::AudioFormatReader& reader, const std::atomic<bool>* stop)
    {
        constexpr int block = 64 * samplesPerCdFrame;
        std::vector<int> left (block), right (block);
        std::vector<char> bytes (static_cast<size_t> (block) * 4);
        for (juce::int64 at = 0; at < reader.lengthInSamples; at += block)
        {
            if (stop != nullptr && stop->load())
                return juce::Result::fail ("stopped");
            const auto numSamples = static_cast<int> (juce::jmin<juce::int64> (block, reader.lengthInSamples - at));
            int* channels[] = { left.data(), right.data() };
            if (! reader.readSamples (channels, 2, 0, at, numSamples))
                return juce::Result::fail ("cannot read it");
            for (size_t i = 0; i < static_cast<size_t> (numSamples); ++i)
                for (size_t channel = 0; channel < 2; ++channel)
                {
                    const auto sample = static_cast<juce::uint16> ((channel == 0 ? left : right)[i] >> 16);
                    bytes[i * 4 + channel * 2] = static_cast<char> (sample & 0xff);
                    bytes[i * 4 + channel * 2 + 1] = static_cast<char> (sample >> 8);
                }
            if (! write (bytes.data(), static_cast<size_t> (numSamples) * 4))
                break;
        }
        return checkRead (&reader);
    }

    const ByteHash& hash() const { return written; }

private:
    bool write (const char* data, size_t size)
    {
        written.add (data, size);
        return out.write (data, size);
    }

    juce::Result& status;
    OutputFile out;
    ByteHash written;
};

/** Whether the file holds what was hashed as it was written: read back whole, of that size. */
bool holds (const juce::File& file, const ByteHash& expected, juce::int64 expectedSize)
{
    juce::FileInputStream in (file);
    if (! in.openedOk() || in.getTotalLength() != expectedSize)
        return false;
    ByteHash read;
    std::vector<char> buffer (1 << 16);
    for (int got; (got = in.read (buffer.data(), static_cast<int> (buffer.size()))) > 0;)
        read.add (buffer.data(), static_cast<size_t> (got));
    return read == expected && in.isExhausted();
}

/** Opens each track's delivery, which must be 16-bit stereo at 44.1 kHz, and takes its length. */
juce::Result openTracks (Disc& disc, std::vector<std::unique_ptr<juce::AudioFormatReader>>& readers, const std::atomic<bool>* stop)
{
    for (size_t i = 0; i < disc.tracks.size(); ++i)
    {
        auto& track = disc.tracks[i];
        const auto what = "track " + juce::String (static_cast<int> (i) + 1) + " (" + quoted (track.named) + ")";
        juce::StringArray warnings;
        auto& reader = readers.emplace_back();
        if (const auto opened = openAudioFile (track.audio, reader, warnings, stop); opened.failed())
            return juce::Result::fail ("cannot read " + what + ": " + opened.getErrorMessage());
        if (reader->bitsPerSample != 16 || reader->usesFloatingPointData || reader->sampleRate != 44100.0 || reader->numChannels != 2)
            return juce::Result::fail (what + " is " + juce::String (reader->bitsPerSample) + "-bit, " + juce::String (reader->numChannels) + (reader->numChannels == 1 ? " channel at " : " channels at ")
                                       + juce::String (reader->sampleRate, 0) + " Hz; a CD image takes the album's deliveries at 16-bit stereo and 44.1 kHz (--bits 16, --rate 44100)");
        track.numSamples = reader->lengthInSamples;
    }
    return juce::Result::ok();
}

/** Writes the image's audio into a hidden file, reads it back, and hands it over. */
juce::Result writeAudio (const Disc& disc,
                         const std::vector<TrackPlace>& places,
                         std::vector<std::unique_ptr<juce::AudioFormatReader>>& readers,
                         std::unique_ptr<HiddenOutput>& hidden,
                         const std::atomic<bool>* stop)
{
    auto status = juce::Result::ok();
    ByteHash hash;
    {
        ImageWriter writer (hidden->getFile(), status);
        juce::int64 at = 0;
        for (size_t i = 0; i < disc.tracks.size() && status.wasOk(); ++i)
        {
            writer.writeSilence (places[i].audioStart - at);
            if (const auto copied = writer.writeTrack (*readers[i], stop); copied.failed())
                return juce::Result::fail ("track " + juce::String (static_cast<int> (i) + 1) + " (" + quoted (disc.tracks[i].named) + "): " + copied.getErrorMessage());
            juce::StringArray warnings;
            if (const auto finished = finishReading (readers[i].get(), warnings); finished.failed())
                return finished;
            at = places[i].audioStart + disc.tracks[i].numSamples;
        }
        writer.writeSilence (places.back().end - at);
        hash = writer.hash();
    }
    if (status.failed())
        return juce::Result::fail (status.getErrorMessage().toLowerCase());
    if (! holds (hidden->getFile(), hash, places.back().end * 4))
        return juce::Result::fail ("it does not read back as written");
    return juce::Result::ok();
}

/** Writes a sheet into a hidden file and reads it back. */
juce::Result writeSheet (const std::string& text, const juce::File& file)
{
    auto status = juce::Result::ok();
    ByteHash hash;
    hash.add (text.data(), text.size());
    {
        OutputFile out (file, status);
        out.write (text.data(), text.size());
    }
    if (status.failed())
        return juce::Result::fail (status.getErrorMessage().toLowerCase());
    return holds (file, hash, static_cast<juce::int64> (text.size())) ? juce::Result::ok() : juce::Result::fail ("it does not read back as written");
}
} // namespace

juce::String whyNotAnIsrc (const juce::String& isrc)
{
    const auto code = isrcOnDisc (isrc);
    const auto dashed = isrc.length() == 15 && isrc[2] == '-' && isrc[6] == '-' && isrc[9] == '-';
    const auto formed = code.length() == 12 && (isrc.length() == 12 || dashed) && allOf (code, 0, 2, isCapitalLetter) && allOf (code, 2, 5, isCapitalOrDigit)
                     && allOf (code, 5, 12, isDigitOnly);
    if (formed)
        return {};
    return "the ISRC '" + isrc + "' is not 12 characters of the form CC-XXX-YY-NNNNN: a country's two letters, the registrant's three letters or digits, the year's two digits and a serial number of five";
}

juce::String isrcOnDisc (const juce::String& isrc)
{
    return isrc.removeCharacters ("-").toUpperCase();
}

juce::String whyNotACatalogNumber (const juce::String& catalog)
{
    const auto expected = "the catalogue number '" + catalog + "' is not ";
    if (catalog.length() != 13 || ! allOf (catalog, 0, 13, isDigitOnly))
        return expected + "13 digits (an EAN-13; give a 12-digit UPC-A with a 0 before it)";
    // juce_wchar is wchar_t: signed on x86-64, unsigned on ARM64.
    auto digit = [&catalog] (int index)
    {
        return static_cast<int> (catalog[index]) - '0';
    };
    auto sum = 0;
    for (int i = 0; i < 12; ++i)
        sum += digit (i) * (i % 2 == 0 ? 1 : 3);
    const auto check = (10 - sum % 10) % 10;
    if (digit (12) != check)
        return expected + "a UPC/EAN: its check digit would be " + juce::String (check);
    return {};
}

juce::String whyNotCdText (const juce::String& text)
{
    if (text.length() > longestText)
        return "'" + text + "' is " + juce::String (text.length()) + " characters long; CD-TEXT takes " + juce::String (longestText) + " at most";
    for (const auto c : text)
        if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0) || c > 0xff || c == '"')
            return "'" + text + "' holds " + (c == '"' ? juce::String ("a double quote, which a CUE sheet cannot") : "a character that CD-TEXT's ISO 8859-1 has not");
    return {};
}

bool hasCdText (const Disc& disc)
{
    auto any = disc.title.isNotEmpty() || disc.performer.isNotEmpty();
    for (const auto& track : disc.tracks)
        any = any || track.title.isNotEmpty() || track.performer.isNotEmpty();
    return any;
}

juce::String whyNotADisc (const Disc& disc)
{
    const auto numTracks = static_cast<int> (disc.tracks.size());
    if (numTracks == 0 || numTracks > mostTracks)
        return "a CD holds 1 to " + juce::String (mostTracks) + " tracks; this album has " + juce::String (numTracks);
    if (disc.catalog.isNotEmpty())
        if (const auto why = whyNotACatalogNumber (disc.catalog); why.isNotEmpty())
            return why;
    for (const auto& [name, text] : { std::pair ("title", &disc.title), std::pair ("performer", &disc.performer) })
        if (const auto why = whyNotCdText (*text); why.isNotEmpty())
            return "the disc's " + juce::String (name) + ": " + why;

    std::map<juce::String, int> isrcs;
    for (int i = 0; i < numTracks; ++i)
    {
        const auto& track = disc.tracks[static_cast<size_t> (i)];
        if (const auto why = whyNotATrack (track, i + 1); why.isNotEmpty())
            return why;
        if (track.isrc.isNotEmpty())
            if (const auto [earlier, added] = isrcs.emplace (isrcOnDisc (track.isrc), i + 1); ! added)
                return "tracks " + juce::String (earlier->second) + " and " + juce::String (i + 1) + " have one ISRC, " + earlier->first + "; each recording has its own";
    }

    if (const auto packs = cdTextPacksFor (disc); packs > cdTextPacks)
        return "the titles and performers take " + juce::String (static_cast<int> (packs)) + " CD-TEXT packs; a disc holds " + juce::String (cdTextPacks);

    const auto frames = firstPregapFrames + layOut (disc).back().end / samplesPerCdFrame;
    if (frames > longestDisc)
        return "the disc would last " + discTime (frames * samplesPerCdFrame, false) + "; a CD holds 79:57:00 (MM:SS:FF) at most";
    return {};
}

std::vector<TrackPlace> layOut (const Disc& disc)
{
    std::vector<TrackPlace> places;
    juce::int64 next = 0; // the sample after the last one laid out
    for (const auto& track : disc.tracks)
    {
        TrackPlace place;
        if (places.empty())
            place = {};
        else if (disc.gapFrames > 0)
        {
            place.pregap = roundUpToFrame (next);
            place.start = place.audioStart = place.pregap + static_cast<juce::int64> (disc.gapFrames) * samplesPerCdFrame;
        }
        else
        {
            place.audioStart = next;
            place.pregap = place.start = next / samplesPerCdFrame * samplesPerCdFrame;
        }
        if (! places.empty())
            places.back().end = place.pregap;
        next = place.audioStart + track.numSamples;
        places.push_back (place);
    }
    if (! places.empty())
        places.back().end = roundUpToFrame (next);
    return places;
}

juce::String discTime (juce::int64 samples, bool onDisc)
{
    const auto frames = samples / samplesPerCdFrame + (onDisc ? firstPregapFrames : 0);
    const auto minutes = frames / (60 * cdFramesPerSecond), seconds = frames / cdFramesPerSecond % 60, rest = frames % cdFramesPerSecond;
    auto two = [] (juce::int64 number)
    {
        return juce::String (number).paddedLeft ('0', 2);
    };
    return two (minutes) + ":" + two (seconds) + ":" + two (rest);
}

std::vector<juce::File> cdImageFiles (const juce::File& name)
{
    const auto parent = name.getParentDirectory();
    const auto base = name.getFileName();
    return { parent.getChildFile (base + ".bin"), parent.getChildFile (base + ".cue"), parent.getChildFile (base + ".toc"), parent.getChildFile (base + "-pq.txt") };
}

juce::Result writeCdImage (Disc& disc,
                           const juce::File& name,
                           const std::atomic<bool>* stop,
                           std::vector<std::pair<juce::File, std::unique_ptr<HiddenOutput>>>& written)
{
    std::vector<std::unique_ptr<juce::AudioFormatReader>> readers;
    if (const auto opened = openTracks (disc, readers, stop); opened.failed())
        return opened;
    if (const auto why = whyNotADisc (disc); why.isNotEmpty())
        return juce::Result::fail (why);

    const auto places = layOut (disc);
    const auto files = cdImageFiles (name);
    const auto binName = files[0].getFileName();
    std::vector<std::pair<juce::File, std::unique_ptr<HiddenOutput>>> hidden;
    for (const auto& file : files)
        hidden.emplace_back (file, std::make_unique<HiddenOutput> (file));

    const std::string sheets[] = { cueSheet (disc, places, binName), tocFile (disc, places, binName), pqSheet (disc, places, binName) };
    for (size_t i = 0; i < files.size(); ++i)
        if (const auto made = i == 0 ? writeAudio (disc, places, readers, hidden[0].second, stop) : writeSheet (sheets[i - 1], hidden[i].second->getFile()); made.failed())
            return juce::Result::fail ("cannot write the CD image's " + quoted (files[i]) + ": " + made.getErrorMessage());

    written = std::move (hidden);
    return juce::Result::ok();
}
} // namespace KorvanellRender

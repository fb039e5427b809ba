#include "files/AudioFiles.h"

#include "files/FlacMetadata.h"
#include "files/HeaderReader.h"
#include "files/InputFile.h"
#include "files/LossyFile.h"
#include "files/SoundFile.h"
#include "files/Tags.h"
#include "job/Messages.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace KorvanellRender
{
juce::String whyChunksMissTheSound (juce::InputStream& stream, bool aiff)
{
    const auto length = stream.getTotalLength();
    for (juce::int64 at = 12; at + 8 <= length;)
    {
        char id[4] {};
        stream.setPosition (at);
        if (stream.read (id, 4) != 4)
            break;
        // The sound itself may run short of its size: its frames are counted apart.
        if (std::memcmp (id, aiff ? "SSND" : "data", 4) == 0)
            return {};
        const juce::int64 size = static_cast<juce::uint32> (aiff ? stream.readIntBigEndian() : stream.readInt());
        if (at + 8 + size > length)
            break;
        at += 8 + size + (size & 1);
    }
    return juce::String ("its chunks, stepped over by their sizes, do not come to its ") + (aiff ? "SSND" : "data") + " chunk, which readers other than libsndfile then do not find";
}

namespace
{
/** The name libsndfile gives a sample format, such as "U-Law" or "IMA ADPCM". */
juce::String nameOfSubtype (int subtype)
{
    SF_FORMAT_INFO info {};
    info.format = subtype;
    if (sf_command (nullptr, SFC_GET_FORMAT_INFO, &info, sizeof (info)) == 0 && info.name != nullptr)
        return info.name;
    return "0x" + juce::String::toHexString (subtype);
}

/** The format of a file libsndfile opened, if the renderer reads it. */
std::optional<FileFormat> formatOf (int sfFormat)
{
    switch (sfFormat & SF_FORMAT_TYPEMASK)
    {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX:
        case SF_FORMAT_RF64:
            return FileFormat::wav;
        case SF_FORMAT_AIFF:
            return FileFormat::aiff;
        case SF_FORMAT_FLAC:
            return FileFormat::flac;
        default:
            return std::nullopt;
    }
}

bool isReadable (int subtype)
{
    for (const auto readable : { SF_FORMAT_PCM_S8, SF_FORMAT_PCM_U8, SF_FORMAT_PCM_16, SF_FORMAT_PCM_24, SF_FORMAT_PCM_32, SF_FORMAT_FLOAT, SF_FORMAT_DOUBLE })
        if (subtype == readable)
            return true;
    return false;
}

/**
    The frames a WAV or AIFF header claims for its sound where libsndfile found the file
    holds other than that: its log names the sizes it read (an AIFF COMM chunk's or an RF64
    ds64 chunk's frame count, a data size) and says where one disagreed with the file.
    -1 when they agree.
*/
juce::int64 framesClaimed (SNDFILE* handle, const SF_INFO& info, int bytesPerFrame)
{
    auto claimed = juce::int64 { -1 };
    for (const auto& line : juce::StringArray::fromLines (logOf (handle)))
    {
        const auto name = line.upToFirstOccurrenceOf (":", false, false).trim();
        const auto value = line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
        auto frames = juce::int64 { -1 };
        if (name == "Frames")
            frames = value;
        else if (name == "Data size" || ((name == "data" || name == "SSND") && line.contains ("(should be")))
            frames = (value - (name == "SSND" ? 8 : 0)) / juce::jmax (1, bytesPerFrame);
        if (frames >= 0 && frames != info.frames)
            claimed = juce::jmax (claimed, frames);
    }
    return claimed;
}

/** Why a WAV header's block alignment disagrees with its channels and sample width, which set where libsndfile reads each frame; empty when it agrees. */
juce::String whyFramesDisagree (SNDFILE* handle, const SF_INFO& info, int bytesPerFrame)
{
    for (const auto& line : juce::StringArray::fromLines (logOf (handle)))
        if (line.upToFirstOccurrenceOf (":", false, false).trim() == "Block Align")
            if (const auto align = line.fromFirstOccurrenceOf (":", false, false).trim().getIntValue(); align != bytesPerFrame && ! line.contains ("(should be"))
                return "its header gives frames of " + juce::String (align) + " bytes, where " + juce::String (info.channels) + " channels of "
                     + juce::String (bytesPerFrame / info.channels * 8) + " bits take " + juce::String (bytesPerFrame);
    return {};
}

/** True when the stream starts as a WAV (RIFF or RF64), AIFF or AIFC file: with a FLAC stream, nothing else reaches libsndfile's other readers. */
bool isWavOrAiff (juce::InputStream& stream)
{
    char magic[4] {};
    if (stream.read (magic, 4) == 4)
        for (const auto* kind : { "RIFF", "RIFX", "RF64", "FORM" })
            if (std::memcmp (magic, kind, 4) == 0)
                return true;
    return false;
}

/**
    libsndfile (1.2.0 and 1.2.2 alike) reads a WAV or RF64 file's LIST chunk as markers,
    each but a list's type followed by a 32-bit size it skips, and a size that wraps its
    count back around (0xfffffff8 ends where it began) keeps it reading the same bytes for
    good, in 28 bytes of file. Such a size, 2 GiB or more inside a LIST chunk, is looked
    for as libsndfile would come to it, and the file refused before libsndfile reads it.
    It steps over a WAV chunk of odd size with its pad byte, over an RF64 one without, and
    over an RF64 data chunk by the sound's length: ds64's if one came first, else the
    chunk's size unless 0xffffffff, which keeps the length it had (-1 at first). A negative
    length it cannot seek by leaves it at the sound's first byte, reading the sound as
    chunks; one it can takes it back over what it has read, which no single pass follows,
    and that file is refused too. Empty when libsndfile reads the header through. libsndfile
    reaches loops by other ways too, which no walk of the chunks follows: those a file's
    header read apart catches (HeaderReader.h); this walk names the commonest at once.
*/
juce::String whyLibsndfileCannotReadHeader (juce::InputStream& stream)
{
    const auto read = [&stream] (juce::int64 at, int size, juce::uint64& value)
    {
        juce::uint8 bytes[8] {};
        if (! stream.setPosition (at) || stream.read (bytes, size) != size)
            return false;
        value = juce::ByteOrder::littleEndianInt64 (bytes);
        return true;
    };
    const auto isMarker = [] (juce::uint64 value, const char* id)
    {
        return value == juce::ByteOrder::littleEndianInt (id);
    };

    const auto length = stream.getTotalLength();
    juce::uint64 riff = 0;
    if (! read (0, 4, riff) || ! (isMarker (riff, "RIFF") || isMarker (riff, "RF64")))
        return {};
    const auto rf64 = isMarker (riff, "RF64");
    std::optional<juce::int64> ds64Length;
    juce::int64 dataLength = -1;

    // Each step moves on by 8 bytes or more, so a file of any length is read once.
    for (juce::int64 chunk = 12; chunk + 8 <= length;)
    {
        juce::uint64 id = 0, size = 0;
        if (! read (chunk, 4, id) || ! read (chunk + 4, 4, size))
            return {};
        if (isMarker (id, "LIST"))
            for (auto at = chunk + 8; at + 8 <= std::min (length, chunk + 8 + static_cast<juce::int64> (size));)
            {
                juce::uint64 marker = 0, markerSize = 0;
                if (! read (at, 4, marker) || ! read (at + 4, 4, markerSize))
                    return {};
                if (isMarker (marker, "INFO") || isMarker (marker, "adtl"))
                {
                    at += 4;
                    continue;
                }
                if (markerSize >= 0x80000000u)
                    return "a chunk in its LIST chunk gives a size of 2 GiB or more, which libsndfile cannot read past";
                at += 8 + static_cast<juce::int64> (markerSize + (markerSize & 1));
            }
        if (juce::uint64 bytes = 0; rf64 && isMarker (id, "ds64") && ! ds64Length.has_value() && read (chunk + 16, 8, bytes))
            ds64Length = static_cast<juce::int64> (bytes);
        if (rf64 && isMarker (id, "data"))
        {
            if (ds64Length.has_value() || size != 0xffffffffu)
                dataLength = ds64Length.value_or (static_cast<juce::int64> (size));
            const auto sound = chunk + 8;
            if (dataLength < 0 && sound + dataLength >= 0)
                return "its RF64 header gives its sound no length or a negative one, which takes libsndfile back into the file";
            // A seek past the file's end stops there (SoundFile.cpp), where a sum with a 64-bit length might overflow.
            chunk = sound + std::clamp (dataLength, juce::int64 { 0 }, length - sound);
        }
        else
            chunk += 8 + static_cast<juce::int64> (size + (rf64 ? 0 : size & 1));
    }
    return {};
}

struct Opened
{
    std::unique_ptr<juce::InputStream> stream;
    std::unique_ptr<StreamIo> io;
    SoundFileHandle handle { nullptr, sf_close };
    SF_INFO info {};
    juce::String whyNot, log;
};

Opened openStream (const StreamOpener& open)
{
    Opened opened;
    opened.stream = open();
    opened.io = std::make_unique<StreamIo>();
    opened.io->input = opened.stream.get();
    opened.handle = openSoundFile (*opened.io, SFM_READ, opened.info, opened.whyNot, &opened.log);
    return opened;
}

/**
    What is wrong with a file libsndfile would not open, as the rest of a message reads.
    Where libsndfile gives no reason of the file's own ("internal error", "unimplemented
    format"), the fault is named from the header's fields it noted on its way there (two
    sound chunks or none, a rate of 0, float samples of 16 bits); its own reason otherwise.
    `reachesSound`: stepping over the file's chunks comes to its sound chunk.
*/
juce::String whyRefused (const juce::String& whyNot, const juce::String& log, bool reachesSound)
{
    const auto reason = whyNot.trim().trimCharactersAtEnd (".");
    if (reason == "Format not recognised")
        return "not a WAV, AIFF or FLAC file";

    const auto opaque = reason.containsIgnoreCase ("internal error");
    if (opaque || reason.containsIgnoreCase ("unimplemented format"))
    {
        std::map<juce::String, juce::String> fields;
        auto aiff = false;
        auto numSoundChunks = 0;
        for (const auto& line : juce::StringArray::fromLines (log))
        {
            const auto name = line.upToFirstOccurrenceOf (":", false, false).trim();
            fields.emplace (name, line.fromFirstOccurrenceOf (":", false, false).trim());
            aiff = aiff || name == "FORM";
            numSoundChunks += name == "data" || name == "SSND" ? 1 : 0;
        }
        const auto field = [&fields] (const char* name)
        {
            const auto found = fields.find (name);
            return found != fields.end() ? std::optional<juce::String> (found->second) : std::nullopt;
        };
        const juce::String soundChunk = aiff ? "SSND" : "data", file = aiff ? "an AIFF file" : "a WAV file";

        if (numSoundChunks > 1)
            return "it holds " + juce::String (numSoundChunks) + " " + soundChunk + " chunks, where " + file + " has one";
        // libsndfile notes no more than 2 KiB of a header: a header of many chunks fills the
        // note before its sound chunk, which stepping over the chunks finds.
        if (numSoundChunks == 0 && opaque && reachesSound)
            return "libsndfile gives up on its header, which holds more chunks before its " + soundChunk + " chunk than libsndfile follows";
        if (numSoundChunks == 0 && opaque)
            return "it has no " + soundChunk + " chunk, which holds " + file + "'s sound";
        // The fields of a COMM chunk too short to hold them are read from what follows it.
        if (const auto comm = field ("COMM"); aiff && comm.has_value() && comm->getIntValue() < 18)
            return "its COMM chunk holds " + juce::String (comm->getIntValue()) + " bytes, where its fields take 18 or more";
        // libsndfile notes a WAV file's 32-bit unsigned rate as signed.
        if (const auto rate = field ("Sample Rate"); rate.has_value() && rate->getLargeIntValue() <= 0)
            return "its header gives a sample rate of " + juce::String (rate->getLargeIntValue() < 0 ? rate->getLargeIntValue() + (juce::int64 { 1 } << 32) : 0) + " Hz";

        const auto bits = field (aiff ? "Sample Size" : "Bit Width").value_or ("").getIntValue();
        const auto isFloat = field ("Format").value_or ("").startsWith ("0x3 ") || field ("esf_field1").value_or ("") == "0x3";
        if (isFloat && bits != 32 && bits != 64)
            return "its header gives float samples of " + juce::String (bits) + " bits, where a float sample takes 32 or 64";
        if (! isFloat && (bits < 1 || bits > 32))
            return "its header gives samples of " + juce::String (bits) + " bits, where libsndfile reads 1 to 32";
        if (opaque)
            return "libsndfile cannot make sense of its header, and names no fault in it";
    }

    // libsndfile's reason: "Bad channel count." becomes "bad channel count".
    return reason.substring (0, 1).toLowerCase() + reason.substring (1);
}

/**
    A FLAC frame holds at most 65535 samples a channel, in at least 8 bytes: a header
    claiming more frames than that for its stream's length is no plan for the output.
*/
bool isPlausible (juce::int64 claimedFrames, juce::int64 streamBytes)
{
    constexpr juce::int64 maximumFramesPerByte = 8192;
    return claimedFrames >= 0 && (claimedFrames + maximumFramesPerByte - 1) / maximumFramesPerByte <= streamBytes;
}

/** Reads a FLAC stream to its end, which checks it, so that its length is known before it is rendered. */
juce::Result countFrames (SoundFileReader& reader, juce::StringArray& warnings, const juce::String& name, const std::atomic<bool>* stop)
{
    constexpr int framesPerRead = 4096;
    std::vector<std::vector<int>> channels (reader.numChannels, std::vector<int> (framesPerRead));
    std::vector<int*> pointers;
    for (auto& channel : channels)
        pointers.push_back (channel.data());

    for (juce::int64 position = 0; position < reader.lengthInSamples; position += framesPerRead)
    {
        if (stop != nullptr && stop->load())
            return juce::Result::fail ("stopped reading " + name);
        reader.readSamples (pointers.data(), static_cast<int> (pointers.size()), 0, position, static_cast<int> (std::min<juce::int64> (framesPerRead, reader.lengthInSamples - position)));
        if (auto read = reader.checkRead(); read.failed())
            return read;
    }
    return reader.finishReading (warnings);
}

/** The failure of a file the renderer cannot read, `why` naming what is wrong with it. */
juce::Result cannotRead (const juce::String& name, const juce::String& why)
{
    return juce::Result::fail ("cannot read " + name + ": " + why);
}

/**
    Refuses, before libsndfile reads it, a stream that is none of the three containers,
    or whose header would keep libsndfile reading for good; `checkApart`, when given, has
    its say last.
*/
juce::Result checkHeader (const juce::String& name, const StreamOpener& open, const FlacMetadata& flac, const std::function<juce::Result()>& checkApart)
{
    if (! flac.found && ! isWavOrAiff (*open()))
        return cannotRead (name, "not a WAV, AIFF or FLAC file");
    if (const auto why = whyLibsndfileCannotReadHeader (*open()); why.isNotEmpty())
        return cannotRead (name, why);
    if (checkApart)
        if (auto checked = checkApart(); checked.failed())
            return checked;
    return juce::Result::ok();
}

/**
    Opens the stream with libsndfile, which must find one of the three containers holding
    samples the renderer reads, and gives its container; when libsndfile refuses it, says
    why from what it noted of the header.
*/
juce::Result openReadable (const juce::String& name, const StreamOpener& open, const StreamOpener& forLibsndfile, Opened& opened, FileFormat& format)
{
    opened = openStream (forLibsndfile);
    if (opened.handle == nullptr)
    {
        // Whether the sound is there, for a header whose chunks fill libsndfile's note of it.
        auto stream = open();
        char magic[4] {};
        const auto aiff = stream->read (magic, 4) == 4 && std::memcmp (magic, "FORM", 4) == 0;
        return cannotRead (name, whyRefused (opened.whyNot, opened.log, whyChunksMissTheSound (*stream, aiff).isEmpty()));
    }
    const auto found = formatOf (opened.info.format);
    if (! found.has_value())
        return cannotRead (name, "not a WAV, AIFF or FLAC file");

    const auto& info = opened.info;
    const auto subtype = info.format & SF_FORMAT_SUBMASK;
    if (! isReadable (subtype))
        return cannotRead (name, "it holds " + nameOfSubtype (subtype) + " samples, which the renderer cannot read");
    if (info.channels <= 0 || info.samplerate <= 0)
        return cannotRead (name, "its header names no channels or no rate");
    format = *found;
    return juce::Result::ok();
}

/**
    The reader of a FLAC stream libsndfile opened, checked as it is rendered: its frames
    against its header's count, its audio against its MD5 signature. A count not known, or
    one no stream of its length could hold, is no plan for the output, so such a stream
    is read first, and opened again.
*/
juce::Result setUpFlacReader (const juce::String& name,
                              const StreamOpener& forLibsndfile,
                              const FlacMetadata& flac,
                              Opened& opened,
                              std::unique_ptr<juce::AudioFormatReader>& reader,
                              juce::StringArray& warnings,
                              const std::atomic<bool>* stop)
{
    const auto makeReader = [&] (bool checked)
    {
        auto soundFile = std::make_unique<SoundFileReader> (name, std::move (opened.stream), std::move (opened.io), std::move (opened.handle), opened.info, FileFormat::flac);
        if (checked)
            soundFile->checkFlac (flac, stop);
        readTags (*soundFile, flac);
        return soundFile;
    };
    const auto claimed = flac.frames > 0 ? flac.frames : -1;
    if (claimed > 0)
        opened.info.frames = claimed;
    if (! isPlausible (claimed, opened.stream->getTotalLength()))
    {
        const auto counted = makeReader (true);
        if (const auto read = countFrames (*counted, warnings, name, stop); read.failed())
            return read;
        opened = openStream (forLibsndfile);
        if (opened.handle == nullptr)
            return cannotRead (name, "it could not be opened again");
        // Counted and checked: the render reads what was counted.
        opened.info.frames = counted->lengthInSamples;
        reader = makeReader (false);
    }
    else
        reader = makeReader (true);
    return juce::Result::ok();
}

/**
    The reader of a WAV or AIFF file libsndfile opened. Refused when its header's frames
    disagree in size with its samples; warned of when its header claims other frames than
    the file holds.
*/
juce::Result setUpPcmReader (const juce::String& name, Opened& opened, FileFormat format, std::unique_ptr<juce::AudioFormatReader>& reader, juce::StringArray& warnings)
{
    const auto& info = opened.info;
    const auto subtype = info.format & SF_FORMAT_SUBMASK;
    const auto bytesPerSample = subtype == SF_FORMAT_PCM_S8 || subtype == SF_FORMAT_PCM_U8 ? 1
                              : subtype == SF_FORMAT_PCM_16                                ? 2
                              : subtype == SF_FORMAT_PCM_24                                ? 3
                              : subtype == SF_FORMAT_DOUBLE                                ? 8
                                                                                           : 4;
    if (const auto why = whyFramesDisagree (opened.handle.get(), info, bytesPerSample * info.channels); why.isNotEmpty())
        return cannotRead (name, why);
    if (const auto claimed = framesClaimed (opened.handle.get(), info, bytesPerSample * info.channels); claimed > 0 && claimed != info.frames)
        warnings.add (framesWarning (name, claimed, info.frames));

    auto soundFile = std::make_unique<SoundFileReader> (name, std::move (opened.stream), std::move (opened.io), std::move (opened.handle), opened.info, format);
    readTags (*soundFile, {});
    reader = std::move (soundFile);
    return juce::Result::ok();
}
} // namespace

juce::Result openAudio (const juce::String& name,
                        const StreamOpener& open,
                        std::unique_ptr<juce::AudioFormatReader>& reader,
                        juce::StringArray& warnings,
                        const std::atomic<bool>* stop,
                        const std::function<juce::Result()>& checkApart)
{
    const auto flac = readFlacMetadata (*open());
    if (auto checked = checkHeader (name, open, flac, checkApart); checked.failed())
        return checked;

    // libsndfile reads a FLAC stream no further than its header's count, which is checked
    // here against what the stream holds, so it is not told the count.
    const StreamOpener forLibsndfile = [&open, &flac]
    {
        return flac.found ? withoutFrameCount (open(), flac.countAt) : open();
    };
    Opened opened;
    auto format = FileFormat::wav;
    if (auto readable = openReadable (name, open, forLibsndfile, opened, format); readable.failed())
        return readable;

    if (format == FileFormat::flac)
        return setUpFlacReader (name, forLibsndfile, flac, opened, reader, warnings, stop);
    return setUpPcmReader (name, opened, format, reader, warnings);
}

juce::Result finishReading (juce::AudioFormatReader* reader, juce::StringArray& warnings)
{
    auto* soundFile = dynamic_cast<SoundFileReader*> (reader);
    return soundFile != nullptr ? soundFile->finishReading (warnings) : juce::Result::ok();
}

juce::Result checkRead (juce::AudioFormatReader* reader)
{
    auto* soundFile = dynamic_cast<SoundFileReader*> (reader);
    return soundFile != nullptr ? soundFile->checkRead() : juce::Result::ok();
}

juce::Result openAudioFile (const juce::File& file, std::unique_ptr<juce::AudioFormatReader>& reader, juce::StringArray& warnings, const std::atomic<bool>* stop)
{
    std::shared_ptr<InputFile> input;
    if (auto opened = InputFile::open (file, input); opened.failed())
        return opened;

    // Every check of the header, and libsndfile's reading of it, reads the pages held.
    input->holdHeader();
    auto opened = openAudio (
        quoted (file), [&input]
        {
            return InputFile::streamOf (input);
        },
        reader, warnings, stop, [&file, &input]
        {
            return checkHeaderApart (file, input->descriptor());
        });
    input->releaseHeader();
    return opened;
}

juce::String whyCannotWrite (FileFormat format, SampleFormat sampleFormat, int numChannels, juce::int64 numFrames)
{
    // A plain WAV file becomes RF64 past 4 GiB; an AIFF file has no such form.
    const auto bytes = static_cast<double> (numFrames) * numChannels * (sampleFormat == SampleFormat::int16 ? 2 : sampleFormat == SampleFormat::int24 ? 3
                                                                                                                                                      : 4);
    if (format == FileFormat::aiff && bytes > 4294967295.0 - 4096.0)
        return "an AIFF file holds at most 4 GiB of sound, and this render makes " + juce::File::descriptionOfSizeInBytes (static_cast<juce::int64> (bytes))
             + "; write a .wav file, which becomes RF64 past 4 GiB";
    return {};
}

std::unique_ptr<juce::AudioFormatWriter> createWriter (std::unique_ptr<juce::OutputStream> stream,
                                                       FileFormat format,
                                                       SampleFormat sampleFormat,
                                                       double sampleRate,
                                                       int numChannels,
                                                       juce::int64 numFrames,
                                                       const Tags& tags,
                                                       const Carried* carried,
                                                       const Encoding& encoding,
                                                       juce::String* whyNot,
                                                       size_t tagRoom)
{
    // An encoder takes the floats as they are: its own quantisation is their word length.
    const auto lossy = isLossy (format);
    if (lossy)
        sampleFormat = SampleFormat::float32;
    const auto bits = bitsOf (sampleFormat);
    const auto subtype = sampleFormat == SampleFormat::int16 ? SF_FORMAT_PCM_16 : sampleFormat == SampleFormat::int24 ? SF_FORMAT_PCM_24
                                                                                                                      : SF_FORMAT_FLOAT;
    const auto bytes = static_cast<double> (numFrames) * numChannels * bits / 8;
    const auto type = format == FileFormat::aiff       ? SF_FORMAT_AIFF
                    : format == FileFormat::flac       ? SF_FORMAT_FLAC
                    : bytes > 4294967295.0 - 1048576.0 ? SF_FORMAT_RF64
                                                       : SF_FORMAT_WAV;

    // What is not carried, within the bounds libsndfile writes correctly, is named in one warning.
    juce::StringArray leftOut;
    if (format == FileFormat::flac)
        stream = withVorbisComments (std::move (stream), flacComments (tags, leftOut), tagRoom);
    if (lossy)
        stream = withLossyTags (std::move (stream), format, lossyFields (tags, leftOut), tagRoom);

    auto io = std::make_unique<StreamIo>();
    io->output = stream.get();
    SF_INFO info {};
    info.samplerate = static_cast<int> (sampleRate);
    info.channels = numChannels;
    info.format = lossy ? soundFileFormatOf (format) : type | subtype;
    if (static_cast<double> (info.samplerate) != sampleRate || ! sf_format_check (&info))
        return nullptr;

    juce::String refused;
    auto handle = openSoundFile (*io, SFM_WRITE, info, refused);
    // A float file's PEAK chunk holds the time it was written: the same render would differ.
    // A render planned past 4 GiB that ends short of it, its input having claimed more than
    // it held, is written as a plain WAV file.
    if (handle != nullptr && ! lossy)
    {
        sf_command (handle.get(), SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
        if (type == SF_FORMAT_RF64)
            sf_command (handle.get(), SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    }
    if (handle != nullptr && lossy)
        refused = setUpEncoder (handle.get(), format, numChannels, encoding);
    if (handle == nullptr || refused.isNotEmpty() || ! writeTags (handle.get(), tags, carried != nullptr && carried->format == format ? carried : nullptr, leftOut))
    {
        if (whyNot != nullptr && handle != nullptr)
            *whyNot = refused;
        return nullptr;
    }

    auto writer = std::make_unique<SoundFileWriter> (std::move (stream), std::move (io), std::move (handle), sampleRate, numChannels, bits, sampleFormat == SampleFormat::float32,
                                                     notCarriedWarning (format, leftOut));
    writer->historyLine = newestHistoryLine (tags);
    return writer;
}
} // namespace KorvanellRender

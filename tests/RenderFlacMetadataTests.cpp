#include "files/FlacMetadata.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{
using namespace KorvanellRender;
using Bytes = std::vector<juce::uint8>;
using Digest = std::array<juce::uint8, 16>;
// Sixteen zero bytes, the md5 expected where no metadata is found, and the value an encoder's
// signature must differ from once it is filled in.
const Digest noSignature {};

// Copies the bytes, so the result outlives the memory it came from; a size of 0 gives an empty
// vector.
Bytes bytesOf (const void* data, size_t size)
{
    const auto* start = static_cast<const juce::uint8*> (data);
    return { start, start + size };
}

// Goes by the string's size, not a terminator, so zero bytes inside the text are kept, as the WAV
// header below needs.
Bytes bytesOf (const std::string& text)
{
    return bytesOf (text.data(), text.size());
}

/** A digest as md5sum prints it. */
std::string hex (const Digest& digest)
{
    // A group size of 0 keeps JUCE from putting spaces between the bytes.
    return juce::String::toHexString (digest.data(), static_cast<int> (digest.size()), 0).toStdString();
}

// Overwrites three bytes in place, the highest first, as FLAC stores a block's length: 49 becomes
// 00 00 31. The vector must already reach at + 3, and bits above the 24th are dropped.
void setBigEndian24 (Bytes& bytes, size_t at, juce::uint32 value)
{
    for (size_t i = 0; i < 3; ++i)
        bytes[at + i] = static_cast<juce::uint8> (value >> (8 * (2 - i)));
}

// Overwrites four bytes in place, the lowest first: 18 becomes 12 00 00 00. Vorbis comments store
// their lengths and count this way round, unlike the block header in front of them.
void setLittleEndian32 (Bytes& bytes, size_t at, juce::uint32 value)
{
    for (size_t i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<juce::uint8> (value >> (8 * i));
}

void appendLittleEndian32 (Bytes& bytes, size_t value)
{
    // The room is made first, since the setter writes over bytes that exist and does not grow the
    // vector.
    bytes.resize (bytes.size() + 4);
    setLittleEndian32 (bytes, bytes.size() - 4, static_cast<juce::uint32> (value));
}

/** A metadata block: its type, its body, and whether it is marked the last. */
void appendBlock (Bytes& bytes, int type, const Bytes& body, bool last)
{
    // The top bit of the header byte marks the last block and the other seven hold the type, so a
    // final comment block, type 4, starts with 0x84.
    bytes.push_back (static_cast<juce::uint8> (type | (last ? 0x80 : 0)));
    bytes.resize (bytes.size() + 3);
    // The length covers the body without its four header bytes, and a body must stay within
    // 0xffffff bytes to fit it.
    setBigEndian24 (bytes, bytes.size() - 3, static_cast<juce::uint32> (body.size()));
    bytes.insert (bytes.end(), body.begin(), body.end());
}

// Lays out a VORBIS_COMMENT body: the vendor and the comments, with their lengths before them and
// the count in between. For "vendor" and twoComments that is 4 + 6 + 4 + (4 + 10) + (4 + 17) = 49
// bytes. FLAC leaves out the framing bit that ends such a list in Ogg Vorbis.
Bytes commentBody (const std::string& vendor, const std::vector<std::string>& comments)
{
    Bytes body;
    appendLittleEndian32 (body, vendor.size());
    body.insert (body.end(), vendor.begin(), vendor.end());
    appendLittleEndian32 (body, comments.size());
    for (const auto& comment : comments)
    {
        appendLittleEndian32 (body, comment.size());
        body.insert (body.end(), comment.begin(), comment.end());
    }
    return body;
}

// The damage cases depend on the order and on the lengths, 10 and 17 bytes: the second comment is
// the one they cut or spoil, leaving the first.
const std::vector<std::string> twoComments { "TITLE=Tone", "ISRC=GBAAA2600001" };
// Sixteen different bytes, so a signature read from the wrong place or in the wrong order does not
// compare equal. It belongs to no audio.
const Digest madeUpSignature { 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31 };

/**
    A FLAC stream's start, made by hand: "fLaC"; STREAMINFO (header at 4) of 24-bit audio
    with madeUpSignature; PADDING of 10 bytes (header at 42); the last block, VORBIS_COMMENT
    (header at 56, 49 bytes): vendor length at 60, "vendor", comment count at 70, then
    twoComments, their lengths at 74 and 88; then a frame's first bytes, from 109.
*/
Bytes handMadeStream()
{
    // STREAMINFO's body is 34 bytes. Fields not set below, such as the sample rate and sample
    // count, stay zero.
    Bytes info (34);
    info[12] = 0x01; // bits per sample less one, 23: the lowest bit here, the rest in byte 13's high half
    info[13] = 0x70;
    // Byte 18 of the body is byte 26 of the stream, after the marker and the block header.
    std::copy (madeUpSignature.begin(), madeUpSignature.end(), info.begin() + 18);

    auto bytes = bytesOf (std::string ("fLaC"));
    appendBlock (bytes, 0, info, false);
    appendBlock (bytes, 1, Bytes (10), false);
    appendBlock (bytes, 4, commentBody ("vendor", twoComments), true);
    // These bytes stand where the audio would start and bring the stream to 115 bytes; there is no
    // whole frame here to decode.
    bytes.insert (bytes.end(), { 0xff, 0xf8, 0x69, 0x08, 0x00, 0x00 });
    return bytes;
}

/** An ID3v2 tag's header: its size in four 7-bit bytes, a footer after the tag when `footer`. */
Bytes id3Header (juce::uint32 size, bool footer)
{
    // Seven bits to a byte keep the top bit of the size bytes clear: 20 becomes 00 00 00 14 and
    // 0x0fffffff, the largest size, 7f 7f 7f 7f. The size counts neither this ten-byte header nor
    // the footer, so a tag of size 20 with a footer takes 40 bytes.
    return { 'I', 'D', '3', 4, 0, static_cast<juce::uint8> (footer ? 0x10 : 0), static_cast<juce::uint8> ((size >> 21) & 0x7f), static_cast<juce::uint8> ((size >> 14) & 0x7f), static_cast<juce::uint8> ((size >> 7) & 0x7f), static_cast<juce::uint8> (size & 0x7f) };
}

/** A stream that does not know its length, as a pipe's or a decoder's would not. */
class LengthUnknown final : public juce::InputStream
{
public:
    // The stream reads the caller's bytes without copying them, so they must outlive it and stay
    // unchanged.
    explicit LengthUnknown (const Bytes& bytes) : memory (bytes.data(), bytes.size(), false) {}
    // JUCE's streams answer -1 for a length they cannot tell, so a reader cannot compare a claimed
    // size with the end beforehand.
    juce::int64 getTotalLength() override { return -1; }
    bool isExhausted() override { return memory.isExhausted(); }
    int read (void* buffer, int size) override { return memory.read (buffer, size); }
    juce::int64 getPosition() override { return memory.getPosition(); }
    bool setPosition (juce::int64 position) override { return memory.setPosition (position); }

private:
    juce::MemoryInputStream memory;
};

/** A stream that claims a terabyte: its first bytes, then zeros; it counts what is read, and ends a reader that does not stop. */
class Endless final : public juce::InputStream
{
public:
    explicit Endless (Bytes start) : prefix (std::move (start)) {}
    // 2^40 bytes, so the largest sizes the cases claim still lie inside the stream and a check
    // against its length does not stop the reader.
    juce::int64 getTotalLength() override { return juce::int64 { 1 } << 40; }
    bool isExhausted() override { return position >= getTotalLength(); }
    juce::int64 getPosition() override { return position; }
    // A seek succeeds wherever it goes and adds nothing to bytesRead, so skipping by seeking costs
    // nothing while skipping by reading is counted.
    bool setPosition (juce::int64 newPosition) override
    {
        position = newPosition;
        return true;
    }
    int read (void* buffer, int size) override
    {
        // Past 64 MiB the stream runs dry, so a reader without a limit of its own ends in a failed
        // expectation instead of a hang. The check comes before the read, so the total can pass
        // the limit by one read.
        if (bytesRead > size_t { 64 } << 20)
            return 0;
        std::memset (buffer, 0, static_cast<size_t> (size));
        // Copies the part of the prefix this read overlaps over the zeros. With a prefix of 42
        // bytes, a read of 4 at position 40 gets two bytes of it and two zeros.
        for (auto at = position; at < position + size && at < static_cast<juce::int64> (prefix.size()); ++at)
            static_cast<juce::uint8*> (buffer)[at - position] = prefix[static_cast<size_t> (at)];
        position += size;
        bytesRead += static_cast<size_t> (size);
        return size;
    }

    size_t bytesRead = 0;

private:
    Bytes prefix;
    juce::int64 position = 0;
};

//==============================================================================
/** libsndfile's calls on a JUCE output stream, or on bytes to read. */
struct StreamIo
{
    // Either this or `input` is set, and the calls below take `input` when it is there. The output
    // is not owned: writeFlac keeps it alive until the file is closed.
    juce::OutputStream* output = nullptr;
    std::unique_ptr<juce::MemoryInputStream> input;
    // The furthest position written so far, kept here because a juce::OutputStream cannot be asked
    // for its length.
    sf_count_t length = 0;

    /** libsndfile's table of calls, each taking a StreamIo. */
    static SF_VIRTUAL_IO& calls()
    {
        // The order is the one SF_VIRTUAL_IO declares: length, seek, read, write, tell. The
        // lambdas capture nothing, so that they convert to plain function pointers; their state
        // comes in through `data`.
        static SF_VIRTUAL_IO table {
            [] (void* data) -> sf_count_t
            {
                auto& io = of (data);
                return io.input != nullptr ? io.input->getTotalLength() : io.length;
            },
            [] (sf_count_t offset, int whence, void* data) -> sf_count_t
            {
                auto& io = of (data);
                // The base the offset is added to: the current position, the end, or the start.
                // Seeking by -10 from the end of 100 bytes goes to 90.
                const auto from = whence == SEEK_CUR ? io.position() : whence == SEEK_END ? (io.input != nullptr ? io.input->getTotalLength() : io.length)
                                                                                          : 0;
                const auto moved = io.input != nullptr ? io.input->setPosition (from + offset) : io.output->setPosition (from + offset);
                return moved ? from + offset : -1;
            },
            [] (void* buffer, sf_count_t count, void* data) -> sf_count_t { return of (data).input->read (buffer, static_cast<int> (count)); },
            [] (const void* buffer, sf_count_t count, void* data) -> sf_count_t
            {
                auto& io = of (data);
                // A count of 0 tells libsndfile that the write fell short; the length is left as
                // it was.
                if (! io.output->write (buffer, static_cast<size_t> (count)))
                    return 0;
                // The maximum matters once the encoder goes back to fill in STREAMINFO: writing 34
                // bytes at 8 ends at 42, which must not shorten a stream of thousands of bytes.
                io.length = std::max (io.length, io.position());
                return count;
            },
            [] (void* data) -> sf_count_t { return of (data).position(); }
        };
        return table;
    }

private:
    static StreamIo& of (void* data) { return *static_cast<StreamIo*> (data); }
    sf_count_t position() const { return input != nullptr ? input->getPosition() : output->getPosition(); }
};

/** Interleaved samples of `bits` bits, left-justified in 32, over the whole range. */
std::vector<int> noise (int frames, int channels, int bits)
{
    // The seed depends on the format alone, 162 for 16-bit stereo, so a run repeats the last one
    // and two encodings can be compared byte for byte.
    juce::Random random (bits * 10 + channels);
    std::vector<int> samples (static_cast<size_t> (frames * channels));
    // Clears the bits below the sample's own: 16 bits lose the mask 0xffff, 24 bits lose 0xff.
    // FLAC at that depth could not keep them, and the decoded samples would then differ from
    // these.
    for (auto& sample : samples)
        sample = static_cast<int> (static_cast<juce::uint32> (random.nextInt()) & ~((1u << (32 - bits)) - 1));
    return samples;
}

/** Writes samples as FLAC through libsndfile into `stream`, which it destroys when done; with a SOFTWARE comment when `software` is set. */
void writeFlac (std::unique_ptr<juce::OutputStream> stream, const std::vector<int>& samples, int channels, int format, const char* software)
{
    StreamIo io;
    io.output = stream.get();
    SF_INFO info {};
    info.samplerate = 48000;
    info.channels = channels;
    info.format = SF_FORMAT_FLAC | format;
    // libsndfile keeps the pointer to `io` and calls through it until sf_close, so `io` and the
    // stream must both last until then.
    auto* file = sf_open_virtual (&StreamIo::calls(), SFM_WRITE, &info, &io);
    ASSERT_NE (file, nullptr) << sf_strerror (nullptr);
    // The comment block lies ahead of the frames, so the text has to be set before the first
    // samples are written.
    if (software != nullptr)
    {
        EXPECT_EQ (sf_set_string (file, SF_STR_SOFTWARE, software), 0);
    }
    // libsndfile counts frames, one sample for each channel: 24690 interleaved stereo samples are
    // 12345 frames.
    EXPECT_EQ (sf_writef_int (file, samples.data(), static_cast<sf_count_t> (samples.size()) / channels), static_cast<sf_count_t> (samples.size()) / channels);
    // Closing is what finishes the stream, STREAMINFO's late fields included, so its result is
    // checked while `stream` still exists.
    EXPECT_EQ (sf_close (file), 0);
}

/** Encodes samples as libsndfile does, through `wrap`'s stream. */
Bytes encode (const std::vector<int>& samples, int channels, int format, const char* software, std::function<std::unique_ptr<juce::OutputStream> (std::unique_ptr<juce::OutputStream>)> wrap)
{
    juce::MemoryBlock block;
    // The stream is handed over and gone when this returns. A MemoryOutputStream can leave its
    // block larger than the data until it is destroyed, so the size is read after that.
    writeFlac (wrap (std::make_unique<juce::MemoryOutputStream> (block, false)), samples, channels, format, software);
    return bytesOf (block.getData(), block.getSize());
}

/** What libsndfile decodes from a FLAC stream: its interleaved samples and artist; no samples when it cannot. */
struct Decoded
{
    std::vector<int> samples;
    std::string artist;
};

Decoded decode (const Bytes& bytes)
{
    StreamIo io;
    io.input = std::make_unique<juce::MemoryInputStream> (bytes.data(), bytes.size(), false);
    SF_INFO info {};
    auto* file = sf_open_virtual (&StreamIo::calls(), SFM_READ, &info, &io);
    // An empty result cannot equal the samples a test encoded, so a stream libsndfile refuses
    // fails the comparison.
    if (file == nullptr)
        return {};
    Decoded decoded;
    decoded.samples.resize (static_cast<size_t> (info.frames * info.channels));
    // The read comes before the shrinking, as the argument is worked out first. If 4000 stereo
    // frames are promised and 3000 decoded, the 8000 entries become 6000, and the missing ones are
    // not taken for silence.
    decoded.samples.resize (static_cast<size_t> (sf_readf_int (file, decoded.samples.data(), info.frames) * info.channels));
    // The text belongs to the open file, so it is copied before sf_close; without an artist the
    // string stays empty.
    if (const auto* artist = sf_get_string (file, SF_STR_ARTIST))
        decoded.artist = artist;
    sf_close (file);
    return decoded;
}

FlacMetadata metadataOf (const Bytes& bytes)
{
    juce::MemoryInputStream stream (bytes.data(), bytes.size(), false);
    return readFlacMetadata (stream);
}

/** A stream's metadata blocks, each its header byte (type and last-block flag) and body, and the frames after them. */
struct Blocks
{
    std::vector<std::pair<juce::uint8, Bytes>> blocks;
    Bytes frames;
};

// Walks the block headers without readFlacMetadata, so the two can be held against each other. In
// the handmade stream `at` goes 4, 42, 56, 109, which leaves six bytes of frames.
Blocks blocksOf (const Bytes& bytes)
{
    Blocks found;
    size_t at = 4;
    // Stops after the block marked the last, or when fewer than four bytes are left for a header;
    // the marker in the first four bytes is skipped unchecked.
    for (auto last = false; ! last && at + 4 <= bytes.size();)
    {
        const auto length = (size_t { bytes[at + 1] } << 16) | (size_t { bytes[at + 2] } << 8) | bytes[at + 3];
        last = (bytes[at] & 0x80) != 0;
        // A length that passes the end gives the bytes there are, since the end of the body is
        // held to the stream's size.
        found.blocks.emplace_back (bytes[at], Bytes (bytes.begin() + static_cast<long> (at + 4), bytes.begin() + static_cast<long> (std::min (bytes.size(), at + 4 + length))));
        at += 4 + length;
    }
    // `at` can have moved past the end by a block's claimed length; the minimum then makes the
    // frames empty.
    found.frames.assign (bytes.begin() + static_cast<long> (std::min (at, bytes.size())), bytes.end());
    return found;
}

std::vector<int> typesOf (const Blocks& blocks)
{
    std::vector<int> types;
    // Masks off the last-block flag, so 0x84 and 0x04 both count as type 4.
    for (const auto& [header, body] : blocks.blocks)
        types.push_back (header & 0x7f);
    return types;
}

/** The blocks marked the last: the final block's place alone, in a well-formed stream. */
std::vector<size_t> lastMarked (const Blocks& blocks)
{
    std::vector<size_t> marked;
    for (size_t i = 0; i < blocks.blocks.size(); ++i)
        if ((blocks.blocks[i].first & 0x80) != 0)
            marked.push_back (i);
    return marked;
}

/**
    Writes a FLAC stream through withVorbisComments as libFLAC's encoder does, with
    STREAMINFO's frame sizes, sample count and signature zero, then seeking back to fill
    them in; in pieces of `piece` bytes, or with 0, block by block and then the frames.
    Its frames too are written as zeros first, then again, as a writer that keeps their
    place would: positions past the added comments are the writer's own.
*/
Bytes writeAsTheEncoderDoes (const Bytes& stream, const std::vector<std::string>& comments, size_t piece)
{
    // STREAMINFO's body starts at 8: the frame sizes at 4, the sample count in 13's low half to 17, the signature from 18.
    const auto framesAt = stream.size() - blocksOf (stream).frames.size();
    // The offsets are the writer's own, as if no comments were added: signature at 8 + 18, sample
    // count at 8 + 13, frame sizes at 8 + 4. The frames come at the end, the one place here that
    // the added comments move.
    const std::pair<size_t, size_t> filledInLater[] = { { 26, 16 }, { 21, 5 }, { 12, 6 }, { framesAt, stream.size() - framesAt } };
    auto blank = stream;
    std::fill (blank.begin() + 12, blank.begin() + 18, 0);
    // This byte is shared: its high half belongs to the bits per sample, which are known from the
    // start and stay, and its low half to the sample count.
    blank[21] &= 0xf0;
    // Covers the remaining four bytes of the sample count, 22 to 25, and the signature, 26 to 41.
    std::fill (blank.begin() + 22, blank.begin() + 42, 0);
    std::fill (blank.begin() + static_cast<long> (framesAt), blank.end(), 0);

    std::vector<size_t> pieces;
    if (piece == 0)
    {
        pieces.push_back (4);
        // A block's header and body go out in one write, after the marker's own.
        for (const auto& [header, body] : blocksOf (stream).blocks)
            pieces.push_back (4 + body.size());
        pieces.push_back (stream.size() - framesAt);
    }
    // Does nothing for a piece of 0, whose step would not advance. The last piece is cut to what
    // remains: 20 bytes in sevens are 7, 7 and 6.
    for (size_t at = 0; piece != 0 && at < stream.size(); at += piece)
        pieces.push_back (std::min (piece, stream.size() - at));

    juce::MemoryBlock block;
    {
        // The scope destroys the stream before the block is read, so that whatever it does at its
        // end has been done.
        auto out = withVorbisComments (std::make_unique<juce::MemoryOutputStream> (block, false), comments);
        EXPECT_TRUE (out->setPosition (0));
        size_t written = 0;
        for (const auto size : pieces)
        {
            EXPECT_TRUE (out->write (blank.data() + written, size));
            written += size;
            // The writer must see its own count of bytes, whether or not comments have gone in
            // ahead of this point; it steers its later seeks by these positions.
            EXPECT_EQ (out->getPosition(), static_cast<juce::int64> (written));
        }
        for (const auto& [at, size] : filledInLater)
        {
            // The same position has to reach the same bytes as in the stream without additions: 26
            // stays where it is, while the frames lie further on by the size of what was added.
            EXPECT_TRUE (out->setPosition (static_cast<juce::int64> (at)));
            EXPECT_TRUE (out->write (stream.data() + at, size));
            EXPECT_EQ (out->getPosition(), static_cast<juce::int64> (at + size));
        }
    }
    return bytesOf (block.getData(), block.getSize());
}

/** A FLAC stream of these blocks, the final one marked the last, then the frames. */
Bytes withBlocks (const Blocks& blocks)
{
    auto bytes = bytesOf (std::string ("fLaC"));
    // The headers are made anew from the type, the body's size and the place in the list, so
    // blocks can be reordered: a comment block that was last, 0x84, becomes 0x04 when padding
    // follows.
    for (size_t i = 0; i < blocks.blocks.size(); ++i)
        appendBlock (bytes, blocks.blocks[i].first & 0x7f, blocks.blocks[i].second, i + 1 == blocks.blocks.size());
    bytes.insert (bytes.end(), blocks.frames.begin(), blocks.frames.end());
    return bytes;
}
} // namespace

//==============================================================================
TEST (FlacMetadata, ReadsWhatADamagedStreamHoldsWhole)
{
    // What the reader should return for one kind of damage. Where `found` is false, the depth, the
    // comments and the signature must be empty too, not half filled.
    struct Case
    {
        const char* damage;
        std::function<void (Bytes&)> apply;
        bool found;
        int bitsPerSample;
        std::vector<std::string> comments;
    };

    // Puts a tag in front of the stream: its header, then `size` zero bytes. That count includes a
    // footer, so the tag of size 20 has 30 bytes after its header when it has one.
    const auto id3Tag = [] (Bytes tag, size_t size)
    {
        tag.resize (tag.size() + size);
        return [tag] (Bytes& bytes) { bytes.insert (bytes.begin(), tag.begin(), tag.end()); };
    };
    const auto cutAt = [] (size_t size) { return [size] (Bytes& bytes) { bytes.resize (size); }; };
    // `at` is the first length byte, one past the block's type: 5 for STREAMINFO, 43 for the
    // padding, 57 for the comments.
    const auto length24At = [] (size_t at, juce::uint32 value) { return [=] (Bytes& bytes) { setBigEndian24 (bytes, at, value); }; };
    const auto length32At = [] (size_t at, juce::uint32 value) { return [=] (Bytes& bytes) { setLittleEndian32 (bytes, at, value); }; };
    const auto byteAt = [] (size_t at, juce::uint8 value) { return [=] (Bytes& bytes) { bytes[at] = value; }; };
    const std::vector<std::string> firstOnly { twoComments[0] };

    // Damage after a whole STREAMINFO still counts as found, with the comments that are complete.
    // A block length of 44 ends at 60 + 44 = 104, inside the second comment's text, which runs
    // from 92 to 109; a comment length of 18 is one more than the 17 bytes left there.
    const Case cases[] = {
        { "none", [] (Bytes&) {}, true, 24, twoComments },
        { "16 bits per sample, as STREAMINFO has it", [] (Bytes& bytes)
          {
              // 16 bits are stored as 15, binary 01111: the top bit, 0, is the lowest of byte 20,
              // and the other four fill the high half of byte 21.
              bytes[20] = 0x00;
              bytes[21] = 0xf0;
          }, true, 16, twoComments },
        { "an ID3v2 tag before it", id3Tag (id3Header (20, false), 20), true, 24, twoComments },
        { "an ID3v2 tag with a footer before it", id3Tag (id3Header (20, true), 30), true, 24, twoComments },
        { "an ID3v2 tag whose size passes the end", id3Tag (id3Header (0x0fffffff, false), 0), false, 0, {} },
        { "no FLAC marker", byteAt (0, 'F'), false, 0, {} },
        { "nothing at all", cutAt (0), false, 0, {} },
        { "cut inside STREAMINFO", cutAt (30), false, 0, {} },
        { "STREAMINFO's length lies", length24At (5, 35), false, 0, {} },
        { "another block before STREAMINFO", byteAt (4, 1), false, 0, {} },
        { "STREAMINFO marked the last block", byteAt (4, 0x80), true, 24, {} },
        { "padding's length passes the end", length24At (43, 0xffffff), true, 24, {} },
        { "cut after the padding", cutAt (56), true, 24, {} },
        { "cut inside the comment block's header", cutAt (58), true, 24, {} },
        { "the comment block's length passes the end", length24At (57, 0xffffff), true, 24, twoComments },
        { "the comment block's length ends inside a comment", length24At (57, 44), true, 24, firstOnly },
        { "the vendor's length passes the block", length32At (60, 0xffffffff), true, 24, {} },
        { "2^32 - 1 comments counted", length32At (70, 0xffffffff), true, 24, twoComments },
        { "fewer comments counted than held", length32At (70, 1), true, 24, firstOnly },
        { "a comment's length passes the block", length32At (88, 0xffffffff), true, 24, firstOnly },
        { "a comment's length passes the block by one", length32At (88, 18), true, 24, firstOnly },
        { "cut inside a comment", cutAt (100), true, 24, firstOnly },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.damage);
        auto bytes = handMadeStream();
        c.apply (bytes);

        juce::MemoryInputStream known (bytes.data(), bytes.size(), false);
        LengthUnknown unknown (bytes);
        // Both streams must give the same answer: with the length known a claim can be compared
        // with the end, without it the end shows only when a read comes up short.
        for (auto* stream : std::initializer_list<juce::InputStream*> { &known, &unknown })
        {
            SCOPED_TRACE (stream == &known ? "its length known" : "its length unknown");
            const auto metadata = readFlacMetadata (*stream);
            EXPECT_EQ (metadata.found, c.found);
            EXPECT_EQ (metadata.bitsPerSample, c.bitsPerSample);
            EXPECT_EQ (metadata.comments, c.comments);
            EXPECT_EQ (metadata.md5, c.found ? madeUpSignature : noSignature);
        }
    }
}

// Holds the reader to limits on what it reads and what it keeps when the stream itself sets none.
// After the prefix come zeros without end, which parse as valid, empty items.
TEST (FlacMetadata, StopsEarlyOnAStreamThatClaimsAndHoldsEndlessly)
{
    const auto start = [] (std::function<void (Bytes&)> then)
    {
        auto bytes = handMadeStream();
        bytes.resize (42); // "fLaC" and STREAMINFO, not the last block
        then (bytes);
        return bytes;
    };

    // A comment block as long as a block can be, from its vendor's length on.
    const auto largestCommentBlock = [] (Bytes body)
    {
        return [body] (Bytes& bytes)
        {
            appendBlock (bytes, 4, body, true);
            // The header at 42 was written with the short body's length; this makes it claim the
            // largest one, and the stream's zeros supply the rest of the block.
            setBigEndian24 (bytes, 43, 0xffffff);
        };
    };

    struct Case
    {
        const char* what;
        Bytes prefix;
        size_t textHeld; // the comments' bytes read
    };
    // Four zero bytes are an empty comment, so the first block could yield (0xffffff - 8) / 4,
    // over four million of them. In the second, the comment's length, 0xfffff3, is the block less
    // 12 bytes for the vendor length, the count and itself. Four zeros are also the header of an
    // empty block that is not the last, which the third case repeats without end.
    const Case cases[] = {
        { "2^32 - 1 empty comments counted", start (largestCommentBlock ({ 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff })), 0 },
        { "one comment as long as the block holds", start (largestCommentBlock ({ 0, 0, 0, 0, 1, 0, 0, 0, 0xf3, 0xff, 0xff, 0x00 })), 0xffffff - 12 },
        { "empty blocks without end", start ([] (Bytes&) {}), 0 },
        { "an ID3v2 tag of the largest size", id3Header (0x0fffffff, true), 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Endless stream (c.prefix);
        const auto metadata = readFlacMetadata (stream);

        size_t text = 0;
        for (const auto& comment : metadata.comments)
            text += comment.size();
        EXPECT_EQ (text, c.textHeld);
        // Counts the string objects as well as their text, since empty comments take memory too:
        // at 32 bytes each, four million would need 128 MiB.
        EXPECT_LE (metadata.comments.size() * sizeof (std::string) + text, size_t { 32 } << 20);
        // Room for one block of the largest size, a byte under 16 MiB, and 64 KiB for what
        // surrounds it. Reading through the 256 MiB that the ID3v2 tag claims would go over.
        EXPECT_LE (stream.bytesRead, (size_t { 16 } << 20) + 64 * 1024);
    }
}

// Encodes the same samples twice, plain and through withVorbisComments, and expects the comments
// to be the sole difference; decoding then shows that the result still plays.
TEST (FlacMetadata, AddsCommentsToTheStreamLibsndfileWrites)
{
    struct Case
    {
        int format, bits, channels;
        const char* software; // libsndfile's own comment, if any
        std::vector<std::string> comments;
        const char* artist; // as libsndfile reads the ARTIST comment back
    };
    // Has line breaks and further equals signs in its value, which must come back unchanged.
    const std::string history = "CODING_HISTORY=A=PCM,F=48000,W=24,M=stereo\r\nA=FLAC,F=48000,W=16,M=stereo,T=Korvanell\r\n";
    // The comment of over 70000 bytes needs the third byte of the block's length, the empty list
    // must add nothing, and "ō" is longer in bytes than in characters. A null artist skips that
    // check.
    const Case cases[] = {
        { SF_FORMAT_PCM_16, 16, 2, nullptr, { "ARTIST=The Testers", "ISRC=GBAAA2600001", history }, "The Testers" },
        { SF_FORMAT_PCM_24, 24, 1, "Korvanell tests", { "ARTIST=Tōne Ensemble" }, "Tōne Ensemble" },
        { SF_FORMAT_PCM_24, 24, 2, "Korvanell tests", { "ISRC=GBAAA2600001", "ARTIST=" + std::string (70000, 'x') }, nullptr },
        { SF_FORMAT_PCM_S8, 8, 2, nullptr, { "ARTIST=Eight" }, "Eight" },
        { SF_FORMAT_PCM_16, 16, 1, "Korvanell tests", {}, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.bits) + " bits, " + std::to_string (c.channels) + " channels, " + std::to_string (c.comments.size()) + " comments");
        const auto samples = noise (12345, c.channels, c.bits);
        const auto plain = encode (samples, c.channels, c.format, c.software, [] (auto stream) { return stream; });
        const auto tagged = encode (samples, c.channels, c.format, c.software, [&] (auto stream) { return withVorbisComments (std::move (stream), c.comments); });

        // What libsndfile wrote, with the comments after its own, in the block it wrote.
        const auto before = metadataOf (plain);
        const auto after = metadataOf (tagged);
        // Starts from whatever libsndfile wrote by itself, so the test does not depend on its
        // wording.
        auto expected = before.comments;
        expected.insert (expected.end(), c.comments.begin(), c.comments.end());
        EXPECT_EQ (after.comments, expected);
        // Equal types mean the comments joined the block that was there; a second comment block
        // would show as another 4.
        EXPECT_EQ (typesOf (blocksOf (tagged)), typesOf (blocksOf (plain)));
        EXPECT_EQ (blocksOf (tagged).frames, blocksOf (plain).frames);

        // The encoder's seeks back filled in STREAMINFO where they meant to: its signature is the audio's.
        ASSERT_TRUE (after.found);
        EXPECT_EQ (after.bitsPerSample, c.bits);
        EXPECT_NE (after.md5, noSignature);
        EXPECT_EQ (blocksOf (tagged).blocks[0], blocksOf (plain).blocks[0]);

        const auto decoded = decode (tagged);
        EXPECT_EQ (decoded.samples, samples);
        // Worked out from the decoded samples, so it ties the stored signature to the audio and
        // not just to the plain encoding.
        FlacSignature signature (c.bits);
        signature.add (decoded.samples.data(), decoded.samples.size());
        EXPECT_EQ (hex (signature.finish()), hex (after.md5));
        if (c.artist != nullptr)
        {
            EXPECT_EQ (decoded.artist, c.artist);
        }
    }
}

TEST (FlacMetadata, AddsCommentsWhereverTheCommentBlockIsOrItsPlaceWhenThereIsNone)
{
    const auto samples = noise (4000, 2, 16);
    const auto original = blocksOf (encode (samples, 2, SF_FORMAT_PCM_16, "Korvanell tests", [] (auto stream) { return stream; }));
    // Fixes the layout that the references below take for granted: STREAMINFO first, comments
    // second, nothing more.
    ASSERT_EQ (typesOf (original), (std::vector<int> { 0, 4 }));
    const auto& streamInfo = original.blocks[0];
    const auto& comments = original.blocks[1];
    const std::pair<juce::uint8, Bytes> padding { 1, Bytes (8) };
    const auto libsndfileComments = metadataOf (withBlocks (original)).comments;
    const std::vector<std::string> added { "ISRC=GBAAA2600001", "TITLE=Tone" };

    // `typesAfter` says where the comments end up: an existing block keeps its place, and a new
    // one goes directly after STREAMINFO.
    struct Case
    {
        const char* stream;
        std::vector<std::pair<juce::uint8, Bytes>> blocks;
        std::vector<int> typesAfter;
        bool hasComments;
    };
    const Case cases[] = {
        { "STREAMINFO alone", { streamInfo }, { 0, 4 }, false },
        { "STREAMINFO then padding", { streamInfo, padding }, { 0, 4, 1 }, false },
        { "comments after padding", { streamInfo, padding, comments }, { 0, 1, 4 }, true },
        { "comments then padding", { streamInfo, comments, padding }, { 0, 4, 1 }, true },
    };

    for (const auto& c : cases)
    {
        // Single bytes split the marker and the headers at every point, sevens cut across them at
        // shifting places, and 2^20 exceeds the stream, which then arrives in one write.
        for (const size_t piece : { 0, 1, 7, 1 << 20 })
        {
            SCOPED_TRACE (std::string (c.stream) + ", written " + std::to_string (piece) + " bytes at a time");
            const auto written = writeAsTheEncoderDoes (withBlocks ({ c.blocks, original.frames }), added, piece);
            const auto blocks = blocksOf (written);
            EXPECT_EQ (typesOf (blocks), c.typesAfter);
            // The mark has to move when a block is added at the end: STREAMINFO alone starts as
            // 0x80, and must become 0x00 with the new block taking 0x84.
            EXPECT_EQ (lastMarked (blocks), std::vector<size_t> { c.typesAfter.size() - 1 });
            EXPECT_EQ (blocks.frames, original.frames);

            const auto metadata = metadataOf (written);
            auto expected = c.hasComments ? libsndfileComments : std::vector<std::string> {};
            expected.insert (expected.end(), added.begin(), added.end());
            EXPECT_EQ (metadata.comments, expected);
            EXPECT_EQ (metadata.md5, metadataOf (withBlocks (original)).md5);
            // libsndfile must still find the frames where they now lie, after they were
            // overwritten through the writer's own positions.
            EXPECT_EQ (decode (written).samples, samples);
        }
    }
}

// Two outcomes are told apart: a stream that shows no comment block to change goes through byte
// for byte, while one whose comments cannot be extended makes the write fail.
TEST (FlacMetadata, PassesOnWhatItCannotAddCommentsTo)
{
    const auto flac = handMadeStream();
    const auto damaged = [&] (size_t at, juce::uint32 value)
    {
        auto bytes = flac;
        setLittleEndian32 (bytes, at, value);
        return bytes;
    };
    struct Case
    {
        const char* stream;
        Bytes bytes;
        std::vector<std::string> comments;
        bool written; // else the writer is told it failed
    };
    // The WAV text needs its size, 16, because of the zeros in it. The FLAC stream is cut at 50,
    // inside the padding. The long comment passes the 0xffffff bytes a block can claim, and two
    // more comments on a count of 2^32 - 1 would wrap to 1 in its 32 bits.
    const Case cases[] = {
        { "a WAV stream", bytesOf (std::string ("RIFF\x24\0\0\0WAVEfmt ", 16)), twoComments, true },
        { "a FLAC stream that ends before its comment block", Bytes (flac.begin(), flac.begin() + 50), twoComments, true },
        { "comments longer than a block holds", flac, { "COMMENT=" + std::string (1 << 24, 'x') }, false },
        { "a comment block whose vendor's length passes it", damaged (60, 0xffffffff), twoComments, false },
        { "a comment block that counts 2^32 - 1 comments", damaged (70, 0xffffffff), twoComments, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stream);
        juce::MemoryBlock block;
        {
            auto out = withVorbisComments (std::make_unique<juce::MemoryOutputStream> (block, false), c.comments);
            EXPECT_EQ (out->write (c.bytes.data(), c.bytes.size()), c.written);
            // A failure must last: a writer that goes on after it is told so again. For the cut
            // stream these bytes reach 54, still short of the comment block at 56.
            EXPECT_EQ (out->write ("more", 4), c.written);
        }
        if (c.written)
        {
            // Compared after the stream is destroyed, so bytes it may have held back while waiting
            // for a comment block count too.
            auto expected = c.bytes;
            expected.insert (expected.end(), { 'm', 'o', 'r', 'e' });
            EXPECT_EQ (bytesOf (block.getData(), block.getSize()), expected);
        }
    }
}

TEST (FlacMetadata, SignsBytesWithRfc1321sDigests)
{
    // The signature of 8-bit samples is the MD5 of their bytes.
    const auto digestOf = [] (const std::string& text, size_t piece)
    {
        FlacSignature signature (8);
        std::vector<int> samples;
        // Moves the byte to the top of the 32 bits, where an 8-bit sample sits: 'a' becomes
        // 0x61000000. Going through unsigned types keeps a byte such as 0xff from spreading its
        // sign.
        for (const auto byte : text)
            samples.push_back (static_cast<int> (static_cast<juce::uint32> (static_cast<juce::uint8> (byte)) << 24));
        // An empty text adds nothing at all, so its digest comes from finish() alone.
        for (size_t at = 0; at < samples.size(); at += piece)
            signature.add (samples.data() + at, std::min (piece, samples.size() - at));
        return hex (signature.finish());
    };

    struct Case
    {
        std::string text;
        const char* digest;
    };
    const Case cases[] = {
        { "", "d41d8cd98f00b204e9800998ecf8427e" },
        { "a", "0cc175b9c0f1b6a831c399e269772661" },
        { "abc", "900150983cd24fb0d6963f7d28e17f72" },
        { "message digest", "f96b697d7cb7938d525a2f31aaf161d0" },
        { "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b" },
        { "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f" },
        { "12345678901234567890123456789012345678901234567890123456789012345678901234567890", "57edf4a22be3c955ac49da2e2107b67a" },
        { std::string ("\xff\x80\x7f\x00 \x01", 6), "c70972ae922e302bd2881d409f606d3a" },
        { std::string (1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21" },
    };

    // MD5 works on blocks of 64 bytes. Pieces of 55 and 56 leave a block part filled between
    // calls, 64 fills it exactly, 1000 is 15 blocks and 40 bytes, and 2^20 takes the longest text
    // at once. The digest must not depend on the split.
    for (const auto& c : cases)
        for (const size_t piece : { 1, 55, 56, 64, 1000, 1 << 20 })
            EXPECT_EQ (digestOf (c.text, piece), c.digest) << c.text.substr (0, 20) << " in pieces of " << piece;
}

// Signs the samples, then signs the bytes they should turn into as 8-bit samples; equal digests
// mean equal bytes, given that 8-bit signing is right, which the test before this one checks.
TEST (FlacMetadata, SignsEachSampleAsItsSignedLittleEndianBytes)
{
    struct Case
    {
        int bits;
        std::vector<int> samples; // right-justified
        Bytes bytes;              // what FLAC's signature covers
    };
    // Depths between whole bytes round up, with the sign filling the spare bits: at 12 bits -0x800
    // is 0xf800 in two bytes, 00 f8, and at 20 bits -2 takes three, fe ff ff.
    const Case cases[] = {
        { 8, { -1, 0x7f, -0x80, 1 }, { 0xff, 0x7f, 0x80, 0x01 } },
        { 12, { -1, 0x7ff, -0x800 }, { 0xff, 0xff, 0xff, 0x07, 0x00, 0xf8 } },
        { 16, { 1, -1, 0x7fff, -0x8000 }, { 0x01, 0x00, 0xff, 0xff, 0xff, 0x7f, 0x00, 0x80 } },
        { 20, { -2, 0x7ffff }, { 0xfe, 0xff, 0xff, 0xff, 0xff, 0x07 } },
        { 24, { 0x123456, -0x800000 }, { 0x56, 0x34, 0x12, 0x00, 0x00, 0x80 } },
        { 32, { -1, 0x12345678 }, { 0xff, 0xff, 0xff, 0xff, 0x78, 0x56, 0x34, 0x12 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.bits) + " bits");
        std::vector<int> leftJustified;
        // The shift pushes the copies of the sign out at the top: -1 at 12 bits becomes
        // 0xfff00000. The signature has to restore them from the top bit when it brings the sample
        // back down.
        for (const auto sample : c.samples)
            leftJustified.push_back (static_cast<int> (static_cast<juce::uint32> (sample) << (32 - c.bits)));
        FlacSignature signature (c.bits);
        signature.add (leftJustified.data(), leftJustified.size());

        std::vector<int> bytesAsSamples;
        for (const auto byte : c.bytes)
            bytesAsSamples.push_back (static_cast<int> (juce::uint32 { byte } << 24));
        FlacSignature ofBytes (8);
        ofBytes.add (bytesAsSamples.data(), bytesAsSamples.size());
        EXPECT_EQ (hex (signature.finish()), hex (ofBytes.finish()));
    }
}

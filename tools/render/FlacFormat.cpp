// The plug-in's shared code is built without JUCE's FLAC codec, so that no plug-in links
// libFLAC; the renderer, the only reader and writer of FLAC files, compiles the codec
// here, as JUCE's own module does, against the static libFLAC it links.
#undef JUCE_USE_FLAC
// Has to come before the first JUCE header, since the module tests the macro while it is being
// included.
#define JUCE_USE_FLAC 1
#include <juce_audio_formats/juce_audio_formats.h>

// The codec's source, after the module's header, as the module itself includes it.
#include <juce_audio_formats/codecs/juce_FlacAudioFormat.cpp>

#include "FlacFormat.h"

namespace KorvanellRender
{
std::unique_ptr<juce::AudioFormat> makeFlacFormat()
{
    return std::make_unique<juce::FlacAudioFormat>();
}

namespace
{
/** Reads a FLAC stream for libFLAC's decoder, which calls this with the stream as its client data. */
juce::FlacNamespace::FLAC__StreamDecoderReadStatus readStream (const juce::FlacNamespace::FLAC__StreamDecoder*,
                                                               juce::FlacNamespace::FLAC__byte buffer[],
                                                               size_t* bytes,
                                                               void* stream)
{
    // bytes carries the buffer's size in and the count read out. The request is capped at 1 MiB so
    // it fits an int, and a negative result from a failed read becomes 0, which ends the stream.
    const auto got = static_cast<juce::InputStream*> (stream)->read (buffer, static_cast<int> (juce::jmin<size_t> (*bytes, 1 << 20)));
    *bytes = static_cast<size_t> (juce::jmax (0, got));
    return *bytes == 0 ? juce::FlacNamespace::FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                       : juce::FlacNamespace::FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

using Decoder = std::unique_ptr<juce::FlacNamespace::FLAC__StreamDecoder, void (*) (juce::FlacNamespace::FLAC__StreamDecoder*)>;

// Pairs the decoder with libFLAC's own delete function, so every return path frees it. The result
// may be null when allocation fails.
Decoder makeDecoder()
{
    return { juce::FlacNamespace::FLAC__stream_decoder_new(), juce::FlacNamespace::FLAC__stream_decoder_delete };
}
} // namespace

// Runs the decoder over the metadata only and collects each comment as its raw bytes. A stream
// that cannot be read as FLAC yields whatever was gathered before the failure, often nothing. The
// stream is consumed from its current position and not rewound.
std::vector<std::string> readVorbisComments (juce::InputStream& stream)
{
    using namespace juce::FlacNamespace;

    // libFLAC takes plain function pointers, so the callbacks capture nothing and reach this state
    // through the client data pointer.
    struct Reading
    {
        juce::InputStream& stream;
        std::vector<std::string> comments;
    } reading { stream, {} };

    auto read = [] (const FLAC__StreamDecoder* d, FLAC__byte buffer[], size_t* bytes, void* data)
    { return readStream (d, buffer, bytes, &static_cast<Reading*> (data)->stream); };
    // libFLAC refuses to initialise without a write callback, though no audio is decoded here.
    auto write = [] (const FLAC__StreamDecoder*, const FLAC__Frame*, const FLAC__int32* const[], void*) { return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT; };
    auto metadata = [] (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* data)
    {
        // The block's data is a union; reading it as comments without a type check relies on the
        // filter set below, which lets only comment blocks through.
        const auto& comments = block->data.vorbis_comment;
        for (FLAC__uint32 i = 0; i < comments.num_comments; ++i)
            static_cast<Reading*> (data)->comments.emplace_back (reinterpret_cast<const char*> (comments.comments[i].entry), comments.comments[i].length);
    };
    auto error = [] (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {};

    auto decoder = makeDecoder();
    if (decoder != nullptr)
    {
        // Ignoring everything must come first, or it would undo the request for comments. Both
        // calls must precede initialisation, after which libFLAC rejects them.
        FLAC__stream_decoder_set_metadata_ignore_all (decoder.get());
        FLAC__stream_decoder_set_metadata_respond (decoder.get(), FLAC__METADATA_TYPE_VORBIS_COMMENT);
        if (FLAC__stream_decoder_init_stream (decoder.get(), read, nullptr, nullptr, nullptr, nullptr, write, metadata, error, &reading)
            == FLAC__STREAM_DECODER_INIT_STATUS_OK)
            FLAC__stream_decoder_process_until_end_of_metadata (decoder.get());
    }
    return reading.comments;
}

namespace
{
// Adds comments to a FLAC stream as an encoder writes it. The opening bytes are held in memory
// until the comment block is complete, since its length comes before its contents and has to grow;
// then the enlarged block goes out and later writes pass straight through.
class CommentsAdded final : public juce::OutputStream
{
public:
    CommentsAdded (std::unique_ptr<juce::OutputStream> streamToUse, std::vector<std::string> commentsToAdd)
        : stream (std::move (streamToUse)), comments (std::move (commentsToAdd))
    {
    }

    // Hands over bytes still held when the stream ends early. The body runs before the members are
    // destroyed, so the inner stream is still there.
    ~CommentsAdded() override { passOn(); }

    void flush() override { stream->flush(); }
    juce::int64 getPosition() override { return stream->getPosition() + static_cast<juce::int64> (pending.getDataSize()); }

    // Held bytes must go out before a seek, or they would land at the new position. The stream
    // information lies ahead of the comment block, so added comments do not shift it when an
    // encoder returns to rewrite it.
    bool setPosition (juce::int64 position) override { return passOn() && stream->setPosition (position); }

    bool write (const void* data, size_t numBytes) override
    {
        if (done)
            return stream->write (data, numBytes);

        pending.write (data, numBytes);
        // The size test comes first because the next one reads byte 42. Type 4 is a comment block,
        // and the mask drops the flag marking the last block. While bytes are held this returns
        // true, so a failure of the inner stream shows up only once they are passed on.
        return pending.getDataSize() < headerBytes || ((bytes()[commentsAt] & 0x7f) == 4 && ! blockIsComplete()) || passOn();
    }

private:
    // "fLaC", then the stream information (a 4-byte block header and 34 bytes), then the comment block's header.
    static constexpr size_t commentsAt = 4 + 4 + 34;
    // 46 bytes, the least needed to know the type and length of the second block.
    static constexpr size_t headerBytes = commentsAt + 4;

    const juce::uint8* bytes() const { return static_cast<const juce::uint8*> (pending.getData()); }
    // A 24-bit big-endian number, so the bytes 00 01 2C give 300. Needs at least headerBytes held.
    size_t blockLength() const { return (size_t { bytes()[commentsAt + 1] } << 16) | (size_t { bytes()[commentsAt + 2] } << 8) | bytes()[commentsAt + 3]; }
    bool blockIsComplete() const { return pending.getDataSize() >= headerBytes + blockLength(); }

    /** Writes what is held, with the comments added once the comment block is whole; from then on, writes go straight through. */
    bool passOn()
    {
        if (done)
            return true;
        // Set before writing, so a failed attempt is not repeated and bytes are not written twice.
        done = true;

        const auto* data = bytes();
        const auto size = pending.getDataSize();
        if (size < headerBytes || (data[commentsAt] & 0x7f) != 4 || ! blockIsComplete())
            return stream->write (data, size); // not the stream libFLAC's encoder starts with: left as it is

        // The block's body: the vendor string, the number of comments, the comments; lengths little-endian.
        const auto* body = data + headerBytes;
        // With a 32-byte vendor string the count sits at body + 36 and the comments start at body
        // + 40. If there are none yet the block is 40 bytes long, and adding the 8-byte "ARTIST=X"
        // makes it 40 + 4 + 8 = 52.
        const auto vendorLength = juce::ByteOrder::littleEndianInt (body);
        const auto numComments = juce::ByteOrder::littleEndianInt (body + 4 + vendorLength);
        juce::MemoryOutputStream block;
        block.write (body, 4 + vendorLength);
        block.writeInt (static_cast<int> (numComments + comments.size()));
        block.write (body + 8 + vendorLength, blockLength() - 8 - vendorLength);
        for (const auto& comment : comments)
        {
            block.writeInt (static_cast<int> (comment.size()));
            block.write (comment.data(), comment.size());
        }

        const auto length = block.getDataSize();
        // The first byte is copied whole, keeping the last-block flag; the new length is
        // big-endian, unlike those inside the block.
        const juce::uint8 header[] = { data[commentsAt], static_cast<juce::uint8> (length >> 16), static_cast<juce::uint8> (length >> 8), static_cast<juce::uint8> (length) };
        // Uses the old length because it indexes the held bytes; whatever followed the comment
        // block there is written after the new one.
        const auto rest = headerBytes + blockLength();
        // The length field has 24 bits, so a larger block fails before anything is written.
        return length < (1 << 24) && stream->write (data, commentsAt) && stream->write (header, 4) && stream->write (block.getData(), length)
               && stream->write (data + rest, size - rest);
    }

    std::unique_ptr<juce::OutputStream> stream;
    const std::vector<std::string> comments;
    juce::MemoryOutputStream pending;
    bool done = false;
};
} // namespace

std::unique_ptr<juce::OutputStream> withVorbisComments (std::unique_ptr<juce::OutputStream> stream, std::vector<std::string> comments)
{
    return std::make_unique<CommentsAdded> (std::move (stream), std::move (comments));
}

// Decodes the whole stream, discarding the audio, to compare what is there with what the header
// claims. The callbacks fill the counts and flags as decoding runs, and the verdict on the
// signature comes last.
FlacFrames countFlacFrames (juce::InputStream& stream, const std::atomic<bool>* stop)
{
    using namespace juce::FlacNamespace;

    struct Counting
    {
        juce::InputStream& stream;
        const std::atomic<bool>* stop;
        FlacFrames frames;
        // Kept apart from damaged: an error counts as damage through the write callback only if
        // another frame follows it, so one raised after the last frame does not.
        bool badFrame = false;
    } counting { stream, stop, {}, false };

    auto read = [] (const FLAC__StreamDecoder* d, FLAC__byte buffer[], size_t* bytes, void* data)
    { return readStream (d, buffer, bytes, &static_cast<Counting*> (data)->stream); };
    auto write = [] (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const[], void* data)
    {
        auto& c = *static_cast<Counting*> (data);
        // A frame's block size is in samples per channel, the same unit as the claimed total. With
        // blocks of 4096, 48000 samples arrive as eleven full frames and one of 2944.
        c.frames.decoded += frame->header.blocksize;
        c.frames.damaged = c.frames.damaged || c.badFrame;
        c.frames.stopped = c.stop != nullptr && c.stop->load();
        // Aborting makes the decoding call below return false, which is why stopped is recorded
        // first.
        return c.frames.stopped ? FLAC__STREAM_DECODER_WRITE_STATUS_ABORT : FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };
    auto metadata = [] (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* data)
    {
        if (block->type == FLAC__METADATA_TYPE_STREAMINFO)
            static_cast<Counting*> (data)->frames.claimed = static_cast<juce::int64> (block->data.stream_info.total_samples);
    };
    auto error = [] (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* data) { static_cast<Counting*> (data)->badFrame = true; };

    auto decoder = makeDecoder();
    // Signature checking must be switched on before initialisation. A failure in this chain means
    // damage unless the caller's stop caused it.
    if (decoder == nullptr || ! FLAC__stream_decoder_set_md5_checking (decoder.get(), true)
        || FLAC__stream_decoder_init_stream (decoder.get(), read, nullptr, nullptr, nullptr, nullptr, write, metadata, error, &counting)
               != FLAC__STREAM_DECODER_INIT_STATUS_OK
        || ! FLAC__stream_decoder_process_until_end_of_stream (decoder.get()))
        counting.frames.damaged = ! counting.frames.stopped;

    // The signature (where the encoder wrote one) covers the whole stream: a stream cut short
    // or stopped never matches it, and is told apart by its count instead.
    auto& frames = counting.frames;
    // A claimed count of 0 means the encoder did not know the length, so it cannot show that
    // anything is missing.
    const auto whole = ! frames.damaged && ! frames.stopped && (frames.claimed == 0 || frames.claimed == frames.decoded);
    // Finishing returns false when the signature does not match, which counts as altered only for
    // a whole stream: 48000 samples claimed and decoded with a mismatch is altered, 30000 decoded
    // is merely short.
    frames.altered = ! FLAC__stream_decoder_finish (decoder.get()) && whole;
    return frames;
}
} // namespace KorvanellRender

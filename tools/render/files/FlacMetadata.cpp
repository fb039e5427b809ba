#include "files/FlacMetadata.h"

#include "files/OutputFile.h"

#include <algorithm>
#include <cstring>

namespace KorvanellRender
{
namespace
{
constexpr int streamInfoType = 0;
constexpr int paddingType = 1;
constexpr int commentType = 4;
constexpr juce::uint8 lastBlock = 0x80;
constexpr int streamInfoLength = 34;
constexpr size_t blockLengthLimit = size_t { 1 } << 24; // a block header holds its length in 24 bits

// The format sets no limit on the number of blocks: this bounds what a damaged stream costs.
constexpr int maxBlocks = 1024;
// The comments held, counting each one's bookkeeping: room for any real comment block, not for millions of tiny comments.
constexpr size_t maxCommentMemory = size_t { 32 } << 20;

/** A block's length, from its 4-byte header. */
size_t blockLength (const juce::uint8* header)
{
    return (size_t { header[1] } << 16) | (size_t { header[2] } << 8) | header[3];
}

/** Writes a block's header: whether it is the last block, its type and its length. */
void writeBlockHeader (juce::OutputStream& out, bool last, int type, size_t length)
{
    const juce::uint8 header[] = { static_cast<juce::uint8> ((last ? lastBlock : 0) | type), static_cast<juce::uint8> (length >> 16), static_cast<juce::uint8> (length >> 8), static_cast<juce::uint8> (length) };
    out.write (header, 4);
}

/** Reads exactly `size` bytes, or says it could not. */
bool readExactly (juce::InputStream& stream, void* buffer, int size)
{
    return stream.read (buffer, size) == size;
}

/** The comments of a VORBIS_COMMENT block's body (which may be cut short): those that lie whole inside it, up to the limit. */
std::vector<std::string> commentsIn (const juce::MemoryBlock& body)
{
    const auto* bytes = static_cast<const char*> (body.getData());
    const auto size = body.getSize();
    size_t at = 0;
    // Every length in the block is little-endian, 32 bits.
    const auto next = [&] (juce::uint32& value)
    {
        if (size - at < 4)
            return false;
        value = juce::ByteOrder::littleEndianInt (bytes + at);
        at += 4;
        return true;
    };

    std::vector<std::string> comments;
    juce::uint32 vendor = 0, count = 0, length = 0;
    if (! next (vendor) || vendor > size - at)
        return comments;
    at += vendor;
    if (! next (count))
        return comments;

    // The count is only a claim: each comment must lie inside what was read.
    size_t held = 0;
    while (comments.size() < count && next (length) && length <= size - at)
    {
        held += length + sizeof (std::string);
        if (held > maxCommentMemory)
            break;
        comments.emplace_back (bytes + at, length);
        at += length;
    }
    return comments;
}
} // namespace

FlacMetadata readFlacMetadata (juce::InputStream& stream)
{
    FlacMetadata metadata;
    char marker[4];
    if (! readExactly (stream, marker, 4))
        return metadata;

    if (std::memcmp (marker, "ID3", 3) == 0)
    {
        // After "ID3" and the major version: the revision, the flags, the size in four 7-bit
        // bytes, not counting the 10-byte header or the 10-byte footer a flag announces.
        juce::uint8 rest[6];
        if (! readExactly (stream, rest, 6))
            return metadata;
        const auto size = (juce::int64 { rest[2] & 0x7f } << 21) | ((rest[3] & 0x7f) << 14) | ((rest[4] & 0x7f) << 7) | (rest[5] & 0x7f);
        const auto footer = (rest[1] & 0x10) != 0 ? 10 : 0;
        if (! stream.setPosition (stream.getPosition() + size + footer) || ! readExactly (stream, marker, 4))
            return metadata;
    }
    if (std::memcmp (marker, "fLaC", 4) != 0)
        return metadata;

    for (int block = 0; block < maxBlocks; ++block)
    {
        juce::uint8 header[4];
        if (! readExactly (stream, header, 4))
            break;
        const auto type = header[0] & 0x7f;
        const auto length = blockLength (header);

        if (block == 0)
        {
            // STREAMINFO comes first, and has one size.
            juce::uint8 info[streamInfoLength];
            const auto infoAt = stream.getPosition();
            if (type != streamInfoType || length != streamInfoLength || ! readExactly (stream, info, streamInfoLength))
                break;
            // Bits per sample, less one, in 5 bits from byte 12's lowest; the frame count in
            // 36 bits from byte 13's low half; the signature from byte 18.
            metadata.bitsPerSample = (((info[12] & 1) << 4) | (info[13] >> 4)) + 1;
            metadata.frames = (juce::int64 { info[13] & 0x0f } << 32) | (juce::int64 { info[14] } << 24) | (info[15] << 16) | (info[16] << 8) | info[17];
            metadata.countAt = infoAt + 13;
            std::copy (info + 18, info + streamInfoLength, metadata.md5.begin());
            metadata.found = true;
        }
        else if (type == commentType)
        {
            // A stream has one comment block; nothing after it is needed. The block's length
            // is at most 16 MiB, and only what the stream holds is read.
            juce::MemoryBlock body;
            stream.readIntoMemoryBlock (body, static_cast<ssize_t> (length));
            metadata.comments = commentsIn (body);
            break;
        }
        else if (! stream.setPosition (stream.getPosition() + static_cast<juce::int64> (length)))
        {
            break;
        }

        if ((header[0] & lastBlock) != 0)
            break;
    }
    return metadata;
}

namespace
{
/** Where the comments go, found in the first bytes an encoder writes. */
struct Place
{
    enum Kind
    {
        notYetKnown, // the metadata up to the comment block, or to the last block, is not all written yet
        none,        // not a FLAC stream: it passes through as it is
        commentBlock,
        afterStreamInfo // the stream has no comment block: a new one goes after STREAMINFO
    } kind;
    size_t block = 0; // where the comment block starts
};

Place placeFor (const juce::uint8* bytes, size_t size)
{
    if (size == 0)
        return { Place::notYetKnown };
    if (std::memcmp (bytes, "fLaC", std::min<size_t> (size, 4)) != 0)
        return { Place::none };

    for (size_t at = 4; at + 4 <= size; at += 4 + blockLength (bytes + at))
    {
        const auto type = bytes[at] & 0x7f;
        if (at == 4 && type != streamInfoType)
            return { Place::none };
        if (type == commentType || (bytes[at] & lastBlock) != 0)
        {
            if (at + 4 + blockLength (bytes + at) > size)
                return { Place::notYetKnown };
            return { type == commentType ? Place::commentBlock : Place::afterStreamInfo, at };
        }
    }
    return { Place::notYetKnown };
}

class CommentsAdded final : public juce::OutputStream
{
public:
    CommentsAdded (std::unique_ptr<juce::OutputStream> streamToUse, std::vector<std::string> commentsToAdd, size_t paddingToAdd)
        : stream (std::move (streamToUse)), comments (std::move (commentsToAdd)), padding (paddingToAdd)
    {
    }

    ~CommentsAdded() override
    {
        if (state == State::holding)
            passOn ({ Place::none });
    }

    void flush() override { stream->flush(); }

    juce::int64 getPosition() override
    {
        if (state == State::holding)
            return held.getPosition();
        // A position among the added bytes, which the encoder never wrote, reads as the place they were added at.
        const auto position = stream->getPosition();
        return position - juce::jlimit<juce::int64> (0, added, position - shiftedFrom);
    }

    bool setPosition (juce::int64 position) override
    {
        switch (state)
        {
            case State::holding:
                return held.setPosition (position);
            case State::passing:
                return stream->setPosition (position >= shiftedFrom ? position + added : position);
            case State::failed:
                break;
        }
        return false;
    }

    bool write (const void* data, size_t size) override
    {
        switch (state)
        {
            case State::holding:
            {
                held.write (data, size);
                const auto place = placeFor (static_cast<const juce::uint8*> (held.getData()), held.getDataSize());
                return place.kind == Place::notYetKnown || passOn (place);
            }
            case State::passing:
                return stream->write (data, size);
            case State::failed:
                break;
        }
        return false;
    }

private:
    enum class State
    {
        holding, // the stream's first bytes, until the place for the comments is written
        passing,
        failed // the comments could not be added: the stream is left short, so that the writer fails
    };

    /** Writes what is held, with the comments added at their place; from then on, writes go straight through. */
    bool passOn (Place place)
    {
        state = State::failed;
        const auto* bytes = static_cast<const juce::uint8*> (held.getData());
        const auto size = held.getDataSize();
        const auto position = held.getPosition();
        juce::MemoryOutputStream out;
        if (place.kind == Place::none)
            out.write (bytes, size);
        else if (! addComments (place, bytes, size, out))
            return false;

        if (out.getDataSize() > 0 && ! stream->write (out.getData(), out.getDataSize()))
            return false;
        state = State::passing;
        return position == static_cast<juce::int64> (size) || setPosition (position);
    }

    /** Writes the held bytes to `out` with the comments added at their place, and notes how far later bytes moved. */
    bool addComments (Place place, const juce::uint8* bytes, size_t size, juce::MemoryOutputStream& out)
    {
        // The body: the vendor string, the number of comments, the comments; each after its length.
        juce::MemoryOutputStream body;
        size_t from = 0, to = 0; // the held bytes the new comment block replaces
        if (place.kind == Place::commentBlock)
        {
            const auto length = blockLength (bytes + place.block);
            const auto* old = bytes + place.block + 4;
            if (length < 8 || juce::ByteOrder::littleEndianInt (old) > length - 8)
                return false;
            const auto vendor = juce::ByteOrder::littleEndianInt (old);
            const auto count = juce::uint64 { juce::ByteOrder::littleEndianInt (old + 4 + vendor) } + comments.size();
            if (count > 0xffffffff)
                return false;
            body.write (old, 4 + vendor);
            body.writeInt (static_cast<int> (count));
            body.write (old + 8 + vendor, length - 8 - vendor);
            from = place.block;
            to = place.block + 4 + length;
        }
        else
        {
            body.writeInt (0); // no vendor string
            body.writeInt (static_cast<int> (comments.size()));
            from = to = 8 + blockLength (bytes + 4);
        }
        for (const auto& comment : comments)
        {
            body.writeInt (static_cast<int> (comment.size()));
            body.write (comment.data(), comment.size());
        }
        const auto length = body.getDataSize();
        if (length >= blockLengthLimit || padding >= blockLengthLimit)
            return false;

        // A new block takes over from STREAMINFO as the last block, should it be; the padding, from the comments.
        const auto last = place.kind == Place::commentBlock ? bytes[from] & lastBlock : bytes[4] & lastBlock;
        const juce::uint8 streamInfoHeader = place.kind == Place::afterStreamInfo ? bytes[4] & ~lastBlock : bytes[4];
        out.write (bytes, 4);
        out.writeByte (static_cast<char> (streamInfoHeader));
        out.write (bytes + 5, from - 5);
        writeBlockHeader (out, last != 0 && padding == 0, commentType, length);
        out << body;
        if (padding > 0)
        {
            writeBlockHeader (out, last != 0, paddingType, padding);
            out.writeRepeatedByte (0, padding);
        }
        out.write (bytes + to, size - to);

        shiftedFrom = static_cast<juce::int64> (to);
        added = static_cast<juce::int64> (4 + length + (padding > 0 ? 4 + padding : 0)) - static_cast<juce::int64> (to - from);
        return true;
    }

    std::unique_ptr<juce::OutputStream> stream;
    const std::vector<std::string> comments;
    const size_t padding; // the padding block's length after the comments; 0: none
    State state = State::holding;
    juce::MemoryOutputStream held;
    juce::int64 shiftedFrom = 0, added = 0; // positions the encoder gives from `shiftedFrom` on lie `added` bytes later in the stream
};
} // namespace

std::unique_ptr<juce::OutputStream> withVorbisComments (std::unique_ptr<juce::OutputStream> stream, std::vector<std::string> comments, size_t padding)
{
    return std::make_unique<CommentsAdded> (std::move (stream), std::move (comments), padding);
}

juce::Result replaceVorbisComments (const juce::File& file, const std::function<std::vector<std::string> (std::vector<std::string>)>& change)
{
    const auto noRoom = juce::Result::fail ("it has no room kept for its tags after its Vorbis comments");
    juce::FileInputStream in (file);
    if (in.failedToOpen())
        return juce::Result::fail (in.getStatus().getErrorMessage().toLowerCase());
    char marker[4];
    if (! readExactly (in, marker, 4) || std::memcmp (marker, "fLaC", 4) != 0)
        return juce::Result::fail ("it is not a FLAC stream");

    // The comment block, whose room ends with the padding block after it.
    juce::uint8 header[4], next[4];
    juce::int64 at = 4;
    for (int block = 0;; ++block)
    {
        if (block == maxBlocks || ! in.setPosition (at) || ! readExactly (in, header, 4))
            return noRoom;
        if ((header[0] & 0x7f) == commentType)
            break;
        if ((header[0] & lastBlock) != 0)
            return noRoom;
        at += 4 + static_cast<juce::int64> (blockLength (header));
    }

    juce::MemoryBlock body;
    const auto length = blockLength (header);
    if ((header[0] & lastBlock) != 0 || in.readIntoMemoryBlock (body, static_cast<ssize_t> (length)) != length || ! readExactly (in, next, 4) || (next[0] & 0x7f) != paddingType)
        return noRoom;
    const auto* bytes = static_cast<const char*> (body.getData());
    if (length < 8 || juce::ByteOrder::littleEndianInt (bytes) > length - 8)
        return juce::Result::fail ("its Vorbis comments are damaged");
    const auto vendor = juce::ByteOrder::littleEndianInt (bytes);

    juce::MemoryOutputStream comments;
    comments.write (bytes, 4 + vendor);
    const auto changed = change (commentsIn (body));
    comments.writeInt (static_cast<int> (changed.size()));
    for (const auto& comment : changed)
    {
        comments.writeInt (static_cast<int> (comment.size()));
        comments.write (comment.data(), comment.size());
    }

    // The two blocks' bodies and the padding's header: what the new comments must fit in.
    const auto room = length + 4 + blockLength (next);
    if (comments.getDataSize() + 4 > room)
        return juce::Result::fail ("its tags do not fit in the room kept for them");
    juce::MemoryOutputStream blocks;
    writeBlockHeader (blocks, false, commentType, comments.getDataSize());
    blocks << comments;
    writeBlockHeader (blocks, (next[0] & lastBlock) != 0, paddingType, room - 4 - comments.getDataSize());
    blocks.writeRepeatedByte (0, room - 4 - comments.getDataSize());

    return writeInPlace (file, at, blocks);
}

namespace
{
class CountHidden final : public juce::InputStream
{
public:
    CountHidden (std::unique_ptr<juce::InputStream> source, juce::int64 countAt) : stream (std::move (source)), at (countAt) {}

    juce::int64 getTotalLength() override { return stream->getTotalLength(); }
    bool isExhausted() override { return stream->isExhausted(); }
    juce::int64 getPosition() override { return stream->getPosition(); }
    bool setPosition (juce::int64 newPosition) override { return stream->setPosition (newPosition); }

    int read (void* destination, int size) override
    {
        const auto from = stream->getPosition();
        const auto got = stream->read (destination, size);
        auto* bytes = static_cast<juce::uint8*> (destination);
        // The count's top 4 bits share their byte with the bits per sample; its other 32 fill the next four.
        for (auto i = std::max (at, from); i < std::min (at + 5, from + got); ++i)
            bytes[i - from] = static_cast<juce::uint8> (i == at ? bytes[i - from] & 0xf0 : 0);
        return got;
    }

private:
    std::unique_ptr<juce::InputStream> stream;
    juce::int64 at;
};
} // namespace

std::unique_ptr<juce::InputStream> withoutFrameCount (std::unique_ptr<juce::InputStream> stream, juce::int64 countAt)
{
    return std::make_unique<CountHidden> (std::move (stream), countAt);
}

namespace
{
// RFC 1321: each step's constant (the integer part of 2^32 |sin i|), and the four rounds' rotations.
constexpr juce::uint32 sines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391
};
constexpr int rotations[4][4] = { { 7, 12, 17, 22 }, { 5, 9, 14, 20 }, { 4, 11, 16, 23 }, { 6, 10, 15, 21 } };
} // namespace

FlacSignature::FlacSignature (int bitsPerSample)
    : shift (32 - juce::jlimit (1, 32, bitsPerSample)),
      bytesPerSample ((juce::jlimit (1, 32, bitsPerSample) + 7) / 8)
{
}

void FlacSignature::add (const int* interleaved, size_t numSamples)
{
    std::array<juce::uint8, 4096> bytes;
    while (numSamples > 0)
    {
        const auto count = std::min (numSamples, bytes.size() / 4);
        size_t size = 0;
        for (size_t i = 0; i < count; ++i)
        {
            // Right-justified again, sign and all; its low bytes are the two's complement FLAC hashes.
            const auto value = static_cast<juce::uint32> (interleaved[i] >> shift);
            for (int byte = 0; byte < bytesPerSample; ++byte)
                bytes[size++] = static_cast<juce::uint8> (value >> (8 * byte));
        }
        addBytes (bytes.data(), size);
        interleaved += count;
        numSamples -= count;
    }
}

std::array<juce::uint8, 16> FlacSignature::finish() const
{
    // The message is padded with a one bit, then zeros to 8 bytes short of a block, then its length in bits.
    auto padded = *this;
    const juce::uint8 padding[64] = { 0x80 };
    padded.addBytes (padding, 1 + (119 - length % 64) % 64);
    juce::uint8 bits[8];
    for (int i = 0; i < 8; ++i)
        bits[i] = static_cast<juce::uint8> ((length * 8) >> (8 * i));
    padded.addBytes (bits, 8);

    std::array<juce::uint8, 16> digest;
    for (size_t i = 0; i < digest.size(); ++i)
        digest[i] = static_cast<juce::uint8> (padded.state[i / 4] >> (8 * (i % 4)));
    return digest;
}

void FlacSignature::addBytes (const juce::uint8* bytes, size_t size)
{
    auto used = static_cast<size_t> (length % 64);
    length += size;
    if (used > 0)
    {
        const auto taken = std::min (size, partial.size() - used);
        std::memcpy (partial.data() + used, bytes, taken);
        bytes += taken;
        size -= taken;
        if (used + taken < partial.size())
            return;
        addBlock (partial.data());
    }
    for (; size >= 64; bytes += 64, size -= 64)
        addBlock (bytes);
    std::memcpy (partial.data(), bytes, size);
}

void FlacSignature::addBlock (const juce::uint8* block)
{
    juce::uint32 words[16];
    for (int i = 0; i < 16; ++i)
        words[i] = juce::ByteOrder::littleEndianInt (block + 4 * i);

    auto a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i)
    {
        const auto round = i / 16;
        const auto mixed = round == 0 ? (b & c) | (~b & d)
                         : round == 1 ? (d & b) | (~d & c)
                         : round == 2 ? b ^ c ^ d
                                      : c ^ (b | ~d);
        const auto word = round == 0 ? i
                        : round == 1 ? (5 * i + 1) % 16
                        : round == 2 ? (3 * i + 5) % 16
                                     : (7 * i) % 16;
        const auto sum = a + mixed + sines[i] + words[word];
        const auto rotation = rotations[round][i % 4];
        a = d;
        d = c;
        c = b;
        b += (sum << rotation) | (sum >> (32 - rotation));
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}
} // namespace KorvanellRender

#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace KorvanellRender
{
/** What a FLAC stream's metadata says: its Vorbis comments (NAME=value bytes as stored) and its MD5 signature (all zeros: none). */
struct FlacMetadata
{
    std::vector<std::string> comments;
    std::array<juce::uint8, 16> md5 {};
    int bitsPerSample = 0;
    juce::int64 frames = 0;   // STREAMINFO's count (0: not known)
    juce::int64 countAt = -1; // where in the stream the count's first byte lies
    bool found = false;       // the stream starts with FLAC's marker and a whole STREAMINFO block
};

/**
    Reads the metadata blocks of the FLAC stream that starts at the stream's position
    (after an ID3v2 tag, should one precede it). Damaged or lying lengths end the reading
    with what was whole before them: it never reads past the stream's length, nor holds
    more than 32 MiB of comments, counting each one's bookkeeping. Leaves the stream's
    position unspecified.
*/
FlacMetadata readFlacMetadata (juce::InputStream& stream);

/**
    The stream as it reads, but with the frame count of its STREAMINFO (its 36 bits from
    `countAt`, as FlacMetadata gives it) read as 0, not known: libsndfile stops at a
    count, and a stream that holds more than its count is decoded whole so.
*/
std::unique_ptr<juce::InputStream> withoutFrameCount (std::unique_ptr<juce::InputStream> stream, juce::int64 countAt);

/**
    A stream through which libFLAC's encoder (as libsndfile drives it) writes a FLAC
    stream, that adds Vorbis comments, each NAME=value in UTF-8, to its comment block, or
    adds a comment block after STREAMINFO when it has none. The encoder's later seeks
    (back into STREAMINFO, to fill in its counts and signature) land where it means them.
    A stream that does not start as a FLAC stream passes through unchanged; writing fails
    when the comment block would outgrow the 16 MiB a block holds. Given `padding`, a
    padding block of that many bytes follows the comment block: room kept for comments
    known only once the stream is written (replaceVorbisComments).
*/
std::unique_ptr<juce::OutputStream> withVorbisComments (std::unique_ptr<juce::OutputStream> stream, std::vector<std::string> comments, size_t padding = 0);

/**
    Writes a finished FLAC file's Vorbis comments again, in place: `change` is handed the
    comments the file holds and gives those it is to hold. The comment block and the
    padding block right after it are rewritten as one, the vendor string kept and the
    padding taking up what the comments leave of the room the two take; no other byte of
    the file changes. Fails, changing nothing, when the file has no such pair of blocks or
    the new comments do not fit there.
*/
juce::Result replaceVorbisComments (const juce::File& file, const std::function<std::vector<std::string> (std::vector<std::string>)>& change);

/** MD5 as FLAC computes its signature: over the decoded samples, interleaved, each as (bitsPerSample + 7) / 8 little-endian bytes of its signed value. */
class FlacSignature
{
public:
    /** A signature of nothing yet, for samples of 1 to 32 bits. */
    explicit FlacSignature (int bitsPerSample);

    /** Adds samples, the channels' interleaved, each left-justified in 32 bits (as libsndfile's sf_readf_int gives them). */
    void add (const int* interleaved, size_t numSamples);

    /** The digest of everything added so far; more may be added after. */
    std::array<juce::uint8, 16> finish() const;

private:
    void addBytes (const juce::uint8* bytes, size_t size);
    void addBlock (const juce::uint8* block);

    int shift, bytesPerSample;
    std::array<juce::uint32, 4> state { 0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476 };
    std::array<juce::uint8, 64> partial {}; // the bytes added since the last whole 64-byte block
    juce::uint64 length = 0;                // bytes added
};
} // namespace KorvanellRender

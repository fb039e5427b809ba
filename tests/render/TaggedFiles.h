#pragma once

#include "render/RenderFixture.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

/** The tests' tagged inputs: WAV and AIFF files written with tags through JUCE's writers, or built and mended chunk by chunk (RIFF's and IFF's), odd and hostile ones too. */
namespace RenderTesting
{
/** A short stereo sine as a 24-bit WAV file at 48 kHz, with the tags given in the keys of JUCE's writer (BWF, INFO, iXML). */
inline void writeTaggedWav (const juce::File& file, const juce::StringPairArray& tags)
{
    writeAudio (file, sine (2, 4800), 48000.0, juce::WavAudioFormat(), 24, tags);
}

/** A short mono sine as a 16-bit AIFF file at 44.1 kHz with one marker at `frame`, the marker's label and a comment where given; the tags it was written with. */
inline juce::StringPairArray writeTaggedAiff (const juce::File& file, int frame, const juce::String& label = {}, const juce::String& comment = {})
{
    juce::StringPairArray tags;
    tags.set ("NumCuePoints", "1");
    tags.set ("Cue0Identifier", "1");
    tags.set ("Cue0Offset", juce::String (frame));
    if (label.isNotEmpty())
    {
        tags.set ("NumCueLabels", "1");
        tags.set ("CueLabel0Identifier", "1");
        tags.set ("CueLabel0Text", label);
    }
    if (comment.isNotEmpty())
    {
        tags.set ("NumCueNotes", "1");
        tags.set ("CueNote0Identifier", "1");
        tags.set ("CueNote0TimeStamp", "0");
        tags.set ("CueNote0Text", comment);
    }
    writeAudio (file, sine (1, 4800), 44100.0, juce::AiffAudioFormat(), 16, tags);
    return tags;
}

/** Bytes of a file under construction, with the integer widths and byte orders RIFF and IFF chunks use. */
struct Bytes
{
    std::string data;

    /** The characters as they are: an id, a form type. */
    Bytes& text (const char* s)
    {
        data += s;
        return *this;
    }
    /** A little-endian integer of `size` bytes, as RIFF writes them. */
    Bytes& le (juce::uint64 value, int size)
    {
        for (int i = 0; i < size; ++i)
            data += static_cast<char> (value >> (8 * i));
        return *this;
    }
    /** A big-endian integer of `size` bytes, as IFF writes them. */
    Bytes& be (juce::uint64 value, int size)
    {
        for (int i = size - 1; i >= 0; --i)
            data += static_cast<char> (value >> (8 * i));
        return *this;
    }
    /** Bytes made elsewhere, as they are. */
    Bytes& append (const std::string& more)
    {
        data += more;
        return *this;
    }
    /** Bytes decoded from base64, for a header too odd to build field by field. */
    Bytes& base64 (const char* encoded)
    {
        juce::MemoryOutputStream decoded;
        juce::Base64::convertFromBase64 (decoded, encoded);
        data.append (static_cast<const char*> (decoded.getData()), decoded.getDataSize());
        return *this;
    }
    /** A whole chunk: its id, its body's true size in the file's byte order, the body, padded to an even size. */
    Bytes& chunk (const std::string& id, const std::string& body, bool bigEndian = false)
    {
        data.append (id, 0, 4);
        if (bigEndian)
            be (body.size(), 4);
        else
            le (body.size(), 4);
        data += body;
        if (body.size() % 2 != 0)
            data += '\0';
        return *this;
    }
};

/** A chunk to add to a file: its four-character id and its body. */
struct Chunk
{
    std::string id, body;
};

/** The body of a WAV file's LIST chunk holding one INFO field (INAM, ICMT...), the text ended by a NUL as RIFF's strings are. */
inline std::string infoBody (const std::string& field, const std::string& text)
{
    return Bytes().text ("INFO").chunk (field, text + '\0').data;
}

/** Where a top-level chunk of a WAV (little-endian sizes) or AIFF (big-endian) file starts; -1 when it has none. */
inline size_t chunkAt (const std::vector<char>& bytes, const char* id, bool bigEndian)
{
    for (size_t at = 12; at + 8 <= bytes.size();)
    {
        const auto* size = reinterpret_cast<const juce::uint8*> (bytes.data() + at + 4);
        const auto length = bigEndian ? juce::ByteOrder::bigEndianInt (size) : juce::ByteOrder::littleEndianInt (size);
        if (std::memcmp (bytes.data() + at, id, 4) == 0)
            return at;
        at += 8 + length + (bigEndian ? 0 : length & 1);
    }
    return static_cast<size_t> (-1);
}

/** Puts chunks into a WAV or AIFF file, in its byte order, before its top-level chunk `before` or else after everything, and mends the file's own size. */
inline void insertChunks (const juce::File& file, const std::vector<Chunk>& chunks, const char* before = nullptr)
{
    auto bytes = contentsOf (file);
    ASSERT_GT (bytes.size(), 12u);
    const auto bigEndian = std::string (bytes.data(), 4) == "FORM";
    Bytes added;
    for (const auto& [id, body] : chunks)
        added.chunk (id, body, bigEndian);

    auto at = bytes.size();
    if (before != nullptr)
    {
        at = chunkAt (bytes, before, bigEndian);
        ASSERT_NE (at, static_cast<size_t> (-1)) << "no " << before << " chunk";
    }
    bytes.insert (bytes.begin() + static_cast<std::ptrdiff_t> (at), added.data.begin(), added.data.end());

    const auto fileSize = bigEndian ? Bytes().be (bytes.size() - 8, 4) : Bytes().le (bytes.size() - 8, 4);
    std::copy (fileSize.data.begin(), fileSize.data.end(), bytes.begin() + 4);
    ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
}
} // namespace RenderTesting

#pragma once

#include <juce_data_structures/juce_data_structures.h>

/**
    Reads the value tree out of a saved state block: the magic "VC2!", a 32-bit
    little-endian text length, the XML text and a zero byte.

    Hosts hand back whatever their project file holds, so the block is treated as
    hostile: it is parsed with expat, which reads only inside the given bytes and in
    time linear in their number, and anything that is not a plausible state of ours
    (too short, another magic, a text that is not well-formed XML, a document type
    declaration, nesting, element or attribute counts no state could have, another root tag) is
    refused.
*/
namespace StateReader
{
/** The tree in the block, or an invalid tree when the block is refused; rootType is compared ignoring case. */
juce::ValueTree read (const void* data, int sizeInBytes, const juce::Identifier& rootType);

/**
    Reads a value's text as a number the way JUCE's own reader means it (leading spaces,
    a sign, the longest number at the start, anything else 0), with a parser that cannot
    overflow: past a double's range a value is an infinity of its sign, below it 0, and
    "nan" reads as 0.
*/
double readNumber (const juce::String& text);
} // namespace StateReader

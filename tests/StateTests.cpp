/*
 * Pins down the byte layout of the plug-in's saved state and what loading a block does to its
 * three parameters. The helpers wrap an XML text into a block, or take the text back out of a
 * saved one. Most tests set known values, hand a block to setStateInformation and compare. A
 * refused block leaves the values as they were, while an accepted one also sends parameters it
 * doesn't mention to their defaults. Starting values therefore have to differ from the defaults
 * and from the block's values, or the outcomes would look alike.
 */
#include "TestHelpers.h"

#include <gtest/gtest.h>

namespace
{
/** Builds a state block around an XML text: magic, length, text, zero byte. */
juce::MemoryBlock makeBlock (const juce::String& xml, std::optional<juce::uint32> lengthField = {})
{
    juce::MemoryOutputStream out;
    out.write ("VC2!", 4);
    // The length counts the text's UTF-8 bytes only, without header or closing zero. A given
    // lengthField replaces just this number: the whole text still follows, so a case can make the
    // header disagree with the data.
    out.writeInt (static_cast<int> (lengthField.value_or (static_cast<juce::uint32> (xml.getNumBytesAsUTF8()))));
    out.write (xml.toRawUTF8(), xml.getNumBytesAsUTF8());
    out.writeByte (0);
    return out.getMemoryBlock();
}

// Serves both as input and as the expected text of a save, so the declaration and the single space
// after it must match what the processor writes, to the character. The params go in unescaped,
// which lets cases pass broken markup.
juce::String paramsXml (const juce::String& root, const juce::String& params)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <" + root + ">" + params + "</" + root + ">";
}

juce::MemoryBlock saveState (KorvanellAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

juce::String textOf (const juce::MemoryBlock& block)
{
    // Skips the 8 header bytes and leaves out the closing zero, hence 9 bytes less than the block:
    // a block of 109 bytes holds 100 bytes of text. The block must have at least those 9 bytes.
    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, static_cast<int> (block.getSize()) - 9);
}

void setAll (KorvanellAudioProcessor& processor, float drive, float inputGain, float outputGain)
{
    test::setParameter (processor, ParameterIDs::drive, drive);
    test::setParameter (processor, ParameterIDs::inputGain, inputGain);
    test::setParameter (processor, ParameterIDs::outputGain, outputGain);
}

// The tolerance absorbs float rounding but is far finer than a parameter step: 1.26 left unrounded
// where 1.3 is expected misses by 0.04 and fails.
void expectAll (KorvanellAudioProcessor& processor, float drive, float inputGain, float outputGain)
{
    EXPECT_NEAR (test::getParameter (processor, ParameterIDs::drive), drive, 1e-4f);
    EXPECT_NEAR (test::getParameter (processor, ParameterIDs::inputGain), inputGain, 1e-4f);
    EXPECT_NEAR (test::getParameter (processor, ParameterIDs::outputGain), outputGain, 1e-4f);
}
} // namespace

// The exact bytes hosts store in users' projects: a change here breaks saved sessions.
TEST (State, NewInstanceWritesTheExactBlock)
{
    KorvanellAudioProcessor processor;
    const auto block = saveState (processor);
    const auto* bytes = static_cast<const juce::uint8*> (block.getData());

    // Has to stop the test, not just report: the size is unsigned, so the subtractions of 9 below
    // would wrap round on a shorter block, and the reads would leave it.
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (juce::String::fromUTF8 (static_cast<const char*> (block.getData()), 4), "VC2!");
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);
    EXPECT_EQ (textOf (block),
               paramsXml ("Korvanell",
                          "<PARAM id=\"drive\" value=\"0.0\"/>"
                          "<PARAM id=\"inputGain\" value=\"0.0\"/>"
                          "<PARAM id=\"outputGain\" value=\"0.0\"/>"));
}

TEST (State, SavedValuesComeBackAfterChanges)
{
    KorvanellAudioProcessor processor;
    setAll (processor, 37.5f, -4.5f, 12.3f);
    const auto block = saveState (processor);
    // Values are stored in the parameter's own units, not as the 0 to 1 fraction hosts work with.
    EXPECT_TRUE (textOf (block).contains ("<PARAM id=\"drive\" value=\"37.5\"/>"));

    // Moves all three parameters away from the saved values; without this the test would pass even
    // if restoring did nothing.
    setAll (processor, 100.0f, 30.0f, -30.0f);
    processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    expectAll (processor, 37.5f, -4.5f, 12.3f);
}

TEST (State, DamagedOrForeignBlocksChangeNothing)
{
    // Sound XML asking for a drive of 50, so a case built on it that slips through shows up
    // against the 12 set before loading.
    const auto valid = paramsXml ("Korvanell", "<PARAM id=\"drive\" value=\"50\"/>");
    // Takes the block by value, so the overwritten magic stays in the copy that is returned.
    auto withMagic = [] (juce::MemoryBlock block, const char* magic)
    {
        block.copyFrom (magic, 0, 4);
        return block;
    };

    // Gives a0 to a39 for a count of 40. The names differ because a repeated attribute would
    // already make the XML malformed, and the leading space lets the text follow a tag name
    // directly.
    const auto attributes = [] (int count)
    {
        juce::String text;
        for (int i = 0; i < count; ++i)
            text << " a" << i << "=\"1\"";
        return text;
    };

    // The malformed UTF-8 case must stay last in this list, because the code below reaches it
    // through back(). Its x characters only hold the place of the bytes written there.
    std::vector<std::pair<const char*, juce::MemoryBlock>> cases = {
        { "bad magic", withMagic (makeBlock (valid), "VC1!") },
        { "zero length", makeBlock (valid, 0u) },
        { "top bit set", makeBlock (valid, 0x80000010u) },
        { "not XML", makeBlock ("<?xml version=\"1.0\"?> <Korvanell><PARAM id=\"drive\" value=\"50\"") },
        { "other plug-in", makeBlock (paramsXml ("OtherPlugin", "<PARAM id=\"drive\" value=\"50\"/>")) },
        { "no root", makeBlock ("just text") },
        { "nested deeper than any state", makeBlock (paramsXml ("Korvanell", juce::String::repeatedString ("<a>", 12) + juce::String::repeatedString ("</a>", 12))) },
        { "more tags than any state", makeBlock (paramsXml ("Korvanell", juce::String::repeatedString ("<b/>", 300))) },
        // expat reports the end of an empty root whose start was refused: the reader must
        // not close an element it never opened.
        { "empty root refused for its attributes", makeBlock ("<Korvanell" + attributes (40) + "/>") },
        { "malformed UTF-8", withMagic (makeBlock ("<?xml vers" + juce::String::repeatedString ("x", 64) + "ion=\"1.0\"?> <Korvanell/>"), "VC2!") },
    };
    // Lead bytes without their continuation bytes, which once sent the XML parser past the end.
    auto& malformed = cases.back().second;
    // Offset 18 is the 8 header bytes plus the 10 characters of "<?xml vers", so exactly the 64
    // x's are replaced and the length field stays right. This must come before the loop below:
    // emplace_back may reallocate the vector and leave the reference dangling.
    std::fill_n (static_cast<char*> (malformed.getData()) + 18, 64, '\xc7');
    // Cuts a valid block to every size from nothing up to the bare 8-byte header, so no case here
    // contains any text.
    for (size_t size = 0; size <= 8; ++size)
        cases.emplace_back ("short", juce::MemoryBlock (makeBlock (valid).getData(), size));

    for (const auto& [name, block] : cases)
    {
        SCOPED_TRACE (name);
        KorvanellAudioProcessor processor;
        setAll (processor, 12.0f, 3.0f, -3.0f);
        // Comparing the saved text as well catches changes the three parameters can't show, such
        // as a foreign element taken into the state.
        const auto before = textOf (saveState (processor));

        processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));

        expectAll (processor, 12.0f, 3.0f, -3.0f);
        EXPECT_EQ (textOf (saveState (processor)), before);
    }

    KorvanellAudioProcessor processor;
    // A null pointer with a size that claims data: the size alone must not lead to a read.
    processor.setStateInformation (nullptr, 100);
    expectAll (processor, 0.0f, 0.0f, 0.0f);
}

TEST (State, AcceptedBlocksRestoreAsTheParametersAllow)
{
    struct Case
    {
        const char* name;
        juce::MemoryBlock block;
        // Expected values after loading, in the parameters' own units.
        float drive, inputGain, outputGain;
    };

    // Takes text instead of numbers so that cases can pass what no float would print, such as
    // "loud" or an empty value.
    const auto all = [] (const char* drive, const char* inputGain, const char* outputGain)
    {
        return paramsXml ("Korvanell",
                          juce::String ("<PARAM id=\"drive\" value=\"") + drive + "\"/><PARAM id=\"inputGain\" value=\"" + inputGain
                              + "\"/><PARAM id=\"outputGain\" value=\"" + outputGain + "\"/>");
    };

    // Numbers are read as far as they make sense, then fitted to the parameter: 250 clamps to 100,
    // 1.26 goes to the 0.1 step 1.3, "+42.5x" gives 42.5 and "--5" gives 0. A length beyond the
    // data is no reason to refuse the block, as the text is all there.
    const Case cases[] = {
        { "out of range and between steps", makeBlock (all ("250", "1.26", "-99")), 100.0f, 1.3f, -30.0f },
        { "not numbers", makeBlock (all ("loud", "", "x1")), 0.0f, 0.0f, 0.0f },
        { "length beyond the data", makeBlock (all ("20", "2", "-2"), 100000u), 20.0f, 2.0f, -2.0f },
        { "missing parameter", makeBlock (paramsXml ("Korvanell", "<PARAM id=\"drive\" value=\"60\"/>")), 60.0f, 0.0f, 0.0f },
        { "unknown elements", makeBlock (paramsXml ("Korvanell", "<PARAM id=\"tone\" value=\"5\"/><X/><PARAM id=\"drive\" value=\"5\"/>")), 5.0f, 0.0f, 0.0f },
        { "duplicates: last wins", makeBlock (paramsXml ("Korvanell", "<PARAM id=\"drive\" value=\"5\"/><PARAM id=\"drive\" value=\"7\"/>")), 7.0f, 0.0f, 0.0f },
        { "no value: default", makeBlock (paramsXml ("Korvanell", "<PARAM id=\"drive\"/>")), 0.0f, 0.0f, 0.0f },
        { "infinities clamp", makeBlock (all ("inf", "-inf", "1e99")), 100.0f, -30.0f, 30.0f },
        // Exponents that overflow an int inside JUCE's own number reader.
        { "beyond a double's range", makeBlock (all ("00000000E80000000000144000000000000000000020.0", "-1e99999999999", "1e-99999999999")), 0.0f, -30.0f, 0.0f },
        { "spaces, signs and trailing text", makeBlock (all (" +42.5x", "\t-3e0dB", "--5")), 42.5f, -3.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        KorvanellAudioProcessor processor;
        // None of these equals the value a case expects for the same parameter, so one that was
        // merely left alone fails. That is how "missing parameter" proves a reset to 0 and not a
        // kept 10.
        setAll (processor, 40.0f, 10.0f, -10.0f);
        processor.setStateInformation (c.block.getData(), static_cast<int> (c.block.getSize()));
        expectAll (processor, c.drive, c.inputGain, c.outputGain);
    }
}

TEST (State, NotANumberNeverReachesTheParameters)
{
    KorvanellAudioProcessor processor;
    setAll (processor, 40.0f, 10.0f, -10.0f);
    const auto block = makeBlock (paramsXml ("Korvanell",
                                             "<PARAM id=\"drive\" value=\"nan\"/><PARAM id=\"inputGain\" value=\"NaN\"/>"
                                             "<PARAM id=\"outputGain\" value=\"-nan\"/>"));
    processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));

    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        const auto value = ranged->convertFrom0to1 (ranged->getValue());
        // Checked apart from the range because comparisons with NaN are false, which is how one
        // can pass through a clamp. Which finite value results is left open.
        EXPECT_TRUE (std::isfinite (value));
        EXPECT_GE (value, ranged->getNormalisableRange().start);
        EXPECT_LE (value, ranged->getNormalisableRange().end);
    }
}

TEST (State, RestoredTreeIsWhatTheNextSaveWrites)
{
    KorvanellAudioProcessor processor;
    // The upper-case root shows that the name is matched without regard to case.
    const auto block = makeBlock (paramsXml ("KORVANELL", "<PARAM id=\"drive\" value=\"60\"/><Extra note=\"kept\"/>"));
    processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));

    // The root keeps the letter case it came with, unknown elements are kept, values are
    // written as the framework writes numbers, and the parameters that were missing come
    // back at the end, at their defaults (which, being unchanged, the framework writes
    // without a value).
    EXPECT_EQ (textOf (saveState (processor)),
               paramsXml ("KORVANELL",
                          "<PARAM id=\"drive\" value=\"60.0\"/><Extra note=\"kept\"/>"
                          "<PARAM id=\"inputGain\"/><PARAM id=\"outputGain\"/>"));

    KorvanellAudioProcessor reloaded;
    // The saved text has outputGain without a value, so this 5 must go back to the default 0 on
    // loading.
    test::setParameter (reloaded, ParameterIDs::outputGain, 5.0f);
    const auto saved = saveState (processor);
    reloaded.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    expectAll (reloaded, 60.0f, 0.0f, 0.0f);
}

// Blocks that once froze or crashed JUCE's own XML reader, the host with it: each must
// come back at once with the answer any block of its shape gets. The files are blocks
// the state fuzzer found; the generated ones are the same faults at the largest size
// a host might hand over.
TEST (State, HostileBlocksAreReadSafelyAndPromptly)
{
    // The two outcomes allowed: ignored keeps the values set before loading, defaults means the
    // block was accepted but held no parameters.
    enum class Answer
    {
        ignored,
        defaults
    };

    struct Case
    {
        juce::String name;
        juce::MemoryBlock block;
        Answer answer;
    };

    const auto bigRoot = [] (const juce::String& inside) { return makeBlock (paramsXml ("Korvanell", inside)); };
    juce::String manyAttributes;
    for (int i = 0; i < 5000; ++i)
        manyAttributes << " a" << i << "=\"1\"";
    // The repeat counts bring the long cases to about 64 KiB, for instance 6 bytes times 11000. In
    // the entity case &c; stands for 10 times 10 times 10 letters, 1000 in all, from a short text.
    std::vector<Case> cases = {
        { "instruction then text", bigRoot ("<?x?>y"), Answer::defaults },
        { "instructions and text, 64 KiB", bigRoot (juce::String::repeatedString ("<?x?>y", 11000)), Answer::defaults },
        { "comments and text, 64 KiB", bigRoot (juce::String::repeatedString ("<!--c-->y", 7300)), Answer::defaults },
        { "character reference cut off at the end", bigRoot ("abc&#"), Answer::ignored },
        { "character reference beyond Unicode", bigRoot ("&#99999999999999999999;"), Answer::ignored },
        { "entity expansion", makeBlock ("<?xml version=\"1.0\"?><!DOCTYPE Korvanell [<!ENTITY a \"aaaaaaaaaa\">"
                                         "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
                                         "<Korvanell><PARAM id=\"drive\" value=\"&c;\"/></Korvanell>"),
          Answer::ignored },
        { "thousands of attributes", bigRoot ("<PARAM id=\"drive\" value=\"50\"" + manyAttributes + "/>"), Answer::ignored },
        { "unclosed attribute, 64 KiB", bigRoot ("<PARAM id=\"" + juce::String::repeatedString ("&#49;", 13000)), Answer::ignored },
    };

    const auto corpus = juce::File (KORVANELL_TEST_DATA_DIR).getSiblingFile ("fuzz").getChildFile ("corpus");
    const auto load = [] (const juce::File& file)
    {
        juce::MemoryBlock block;
        EXPECT_TRUE (file.loadFileAsData (block)) << file.getFullPathName();
        return block;
    };

    // Well-formed, so it restores, as any block without parameters does, to the defaults.
    cases.push_back ({ "the first block that hung", load (corpus.getChildFile ("hang-instruction-then-text.bin")), Answer::defaults });
    // New files matching either pattern join the test by themselves, and must be blocks that are
    // refused. Subfolders aren't searched.
    for (const auto& file : corpus.findChildFiles (juce::File::findFiles, false, "hang-found-*.bin;overflow-found-*.bin"))
        cases.push_back ({ file.getFileName(), load (file), Answer::ignored });
    // Eight generated cases and the first block make 9, so at least five files must have matched.
    // A missing folder just yields an empty list, which would otherwise pass unnoticed.
    ASSERT_GE (cases.size(), 14u) << "the fuzzer's blocks are missing from " << corpus.getFullPathName();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        KorvanellAudioProcessor processor;
        setAll (processor, 12.0f, 3.0f, -3.0f);
        processor.setStateInformation (c.block.getData(), static_cast<int> (c.block.getSize()));

        if (c.answer == Answer::ignored)
            expectAll (processor, 12.0f, 3.0f, -3.0f);
        else
            expectAll (processor, 0.0f, 0.0f, 0.0f);
    }
}

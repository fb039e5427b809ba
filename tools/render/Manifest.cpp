/*
 * Turns a CSV manifest into render jobs, one for each row beneath its header. The text comes from
 * a file or standard input, is split into rows of cells, and each row's cells are laid over the
 * defaults before its job is made. Failures travel as message strings, an empty one meaning
 * success. Jobs reach the caller only once the whole manifest has passed, so an error in one row
 * leaves `jobs` as it was.
 */
#include "Manifest.h"

#include "FileOptions.h"

#include <istream>
#include <iterator>
#include <map>

namespace KorvanellRender
{
namespace
{
/** A column's name as written in the header, in any case, with - or _ between words. */
juce::String columnName (const juce::String& header)
{
    return header.trim().toLowerCase().replaceCharacter ('_', '-');
}

/** Reads the manifest's text; the message when it cannot. */
juce::String readText (const juce::String& name, std::istream* standardInput, const juce::File& file, juce::String& text)
{
    if (name == "-")
    {
        if (standardInput == nullptr)
            return "cannot read a manifest from standard input here";
        // The extra parentheses round the first iterator keep this line from parsing as a function
        // declaration.
        const std::string all ((std::istreambuf_iterator<char> (*standardInput)), std::istreambuf_iterator<char>());
        text = juce::String::fromUTF8 (all.data(), static_cast<int> (all.size()));
        return {};
    }

    if (! file.existsAsFile())
        return "cannot read the manifest " + quoted (file) + ": no such file";

    juce::MemoryBlock data;
    if (! file.loadFileAsData (data))
        return "cannot read the manifest " + quoted (file);

    text = juce::String::fromUTF8 (static_cast<const char*> (data.getData()), static_cast<int> (data.getSize()));
    return {};
}
} // namespace

juce::String splitCsv (const juce::String& text, std::vector<CsvRow>& rows)
{
    auto p = text.getCharPointer();
    // A byte order mark would otherwise become part of the first header cell and could keep its
    // column from being recognised.
    if (*p == 0xfeff)
        ++p;

    CsvRow current { 1, {} };
    juce::String cell;
    // inQuotes holds between the quotes; quotedCell stays set until the cell ends, so that its
    // text is not trimmed and even an empty pair of quotes counts as content.
    bool quotedCell = false, inQuotes = false, rowHasText = false;
    int line = 1, quoteLine = 0;

    auto endCell = [&]
    {
        current.cells.add (quotedCell ? cell : cell.trim());
        rowHasText = rowHasText || quotedCell || cell.trim().isNotEmpty();
        cell.clear();
        quotedCell = false;
    };
    auto endRow = [&]
    {
        // The last cell has no comma after it, so it is closed here. A blank line, or one of bare
        // commas, is then dropped and takes no row number.
        endCell();
        if (rowHasText)
            rows.push_back (current);
        // The loop steps `line` only afterwards, hence the + 1. A row whose quoted cell spans
        // several lines keeps the number of its first.
        current = { line + 1, {} };
        rowHasText = false;
    };

    for (; ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (inQuotes)
        {
            // A doubled quote stands for one: "say ""hi""" reads as say "hi". The extra step skips
            // the second of the pair.
            if (c == '"' && *(p + 1) == '"')
            {
                cell << '"';
                ++p;
            }
            else if (c == '"')
                inQuotes = false;
            else
            {
                line += c == '\n' ? 1 : 0;
                cell << c;
            }
        }
        else if (quotedCell && (c == ' ' || c == '\t'))
        {
            // Spaces between a closing quote and the comma are not the cell's.
        }
        else if (c == '"' && cell.trim().isEmpty())
        {
            // Spaces before the opening quote are cleared. A quote after other text, as in 5"x,
            // does not come here and is kept as a character.
            inQuotes = quotedCell = true;
            quoteLine = line;
            cell.clear();
        }
        else if (c == ',')
            endCell();
        else if (c == '\n')
        {
            endRow();
            ++line;
        }
        else if (c != '\r')
            cell << c;
    }

    if (inQuotes)
        return "line " + juce::String (quoteLine) + ": a quoted cell is not closed";

    // A last line without a line break still makes a row; after a final line break there is only
    // an empty one, which is dropped.
    endRow();
    return {};
}

juce::String readManifest (const juce::String& name,
                           std::istream* standardInput,
                           const ManifestDefaults& defaults,
                           std::optional<int> row,
                           std::vector<Job>& jobs)
{
    const auto file = defaults.workingDirectory.getChildFile (name);
    const auto manifestName = name == "-" ? juce::String ("the manifest on standard input") : "manifest " + quoted (file);
    const auto base = name == "-" ? defaults.workingDirectory : file.getParentDirectory();

    juce::String text;
    if (const auto why = readText (name, standardInput, file, text); why.isNotEmpty())
        return why;

    std::vector<CsvRow> rows;
    if (const auto why = splitCsv (text, rows); why.isNotEmpty())
        return manifestName + ", " + why;

    if (rows.empty())
        return manifestName + " is empty; it needs a header naming its columns, input first";

    // The header: input and output, and the per-file options by their names.
    const auto& header = rows.front().cells;
    std::map<juce::String, int> columns;
    for (int i = 0; i < header.size(); ++i)
    {
        const auto column = columnName (header[i]);
        if (column != "input" && column != "output" && ! isFileOption ("--" + column))
            return manifestName + ", header, column " + juce::String (i + 1) + ": unknown column '" + header[i]
                 + "'; the columns are input, output, format, bits, drive, input-gain, output-gain, loudness, true-peak-max, seed and dither";
        // Names are compared once normalised, so Input_Gain and input-gain clash.
        if (! columns.emplace (column, i).second)
            return manifestName + ", header: column '" + column + "' is named twice";
    }

    if (columns.count ("input") == 0)
        return manifestName + ", header: it has no 'input' column";

    const auto numRows = static_cast<int> (rows.size()) - 1;
    if (row.has_value() && *row > numRows)
        return "--row " + juce::String (*row) + ": " + manifestName + " has " + juce::String (numRows) + " rows";

    std::map<juce::String, int> outputs; // output path, row
    std::vector<Job> allRows;
    for (int number = 1; number <= numRows; ++number)
    {
        const auto& [line, cells] = rows[static_cast<size_t> (number)];
        const auto where = manifestName + ", row " + juce::String (number) + " (line " + juce::String (line) + ")";

        // Equal counts keep each column's index within `cells` below. Under the header
        // input,output a row of just a.wav has 1 cell and fails; with a trailing comma it has 2.
        if (cells.size() != header.size())
            return where + ": it has " + juce::String (cells.size()) + " cells and the header " + juce::String (header.size());

        auto settings = defaults.settings;
        auto format = defaults.format;
        // An empty cell leaves the default. The map runs in order of name, not of column: bits is
        // applied before drive wherever they stand.
        for (const auto& [column, index] : columns)
            if (column != "input" && column != "output" && cells[index].isNotEmpty())
                if (const auto why = applyFileOption ("--" + column, cells[index], settings, format); why.isNotEmpty())
                    return where + ", column '" + column + "': " + why;

        // Waits until all cells are applied, as a clash may lie between a cell and a default.
        if (const auto why = whyNotTogether (settings); why.isNotEmpty())
            return where + ": " + why;

        // The header check has proved this column present; for a missing one, operator[] would
        // insert index 0 and read the wrong cell.
        const auto input = cells[columns["input"]];
        if (input.isEmpty())
            return where + ", column 'input': it is empty";

        const auto outputCell = columns.count ("output") > 0 ? cells[columns["output"]] : juce::String();
        std::optional<juce::File> output = defaults.outputDirectory;
        // With an output directory of /out the cell mix.wav means /out/mix.wav; without one it is
        // resolved against `base`, as the input is.
        if (outputCell.isNotEmpty())
            output = defaults.outputDirectory.value_or (base).getChildFile (outputCell);

        Job job;
        job.row = number;
        if (const auto why = makeJob (base.getChildFile (input), output, outputCell.isEmpty() && output.has_value(), format, settings, base, job);
            why.isNotEmpty())
            return where + (outputCell.isNotEmpty() ? ", column 'output'" : "") + ": " + why;

        // On a duplicate, emplace returns the entry already there, so the message can name the
        // earlier row.
        if (const auto [earlier, added] = outputs.emplace (job.output.getFullPathName(), number); ! added)
            return where + ": row " + juce::String (earlier->second) + " is written to " + quoted (job.output) + " too";

        job.settings = settings;
        allRows.push_back (job);
    }

    // A row's output is checked against every row's input, also when one row is rendered.
    if (const auto why = whyOutputsClash (allRows); why.isNotEmpty())
        return manifestName + ": " + why;

    for (const auto& job : allRows)
        if (! row.has_value() || *row == job.row)
            jobs.push_back (job);
    return {};
}
} // namespace KorvanellRender

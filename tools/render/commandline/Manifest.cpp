#include "commandline/Manifest.h"

#include "commandline/FileOptions.h"
#include "commandline/Options.h"
#include "files/Paths.h"
#include "files/Placement.h"
#include "job/Messages.h"

#include <istream>
#include <iterator>
#include <map>

namespace KorvanellRender
{
namespace
{
std::string trimmed (const std::string& text)
{
    constexpr auto blanks = " \t\v\f";
    const auto first = text.find_first_not_of (blanks);
    // The first search has found a non-blank by now, so the second must too. For "  a b " they
    // give 2 and 4, hence a length of 3 and "a b": blanks inside the text stay.
    return first == std::string::npos ? std::string() : text.substr (first, text.find_last_not_of (blanks) - first + 1);
}

/** The per-file option a column is named for (drive for --drive), or null. */
const Option* columnOption (const std::string& column)
{
    const auto* option = optionNamed ("--" + column);
    // Options that belong to the whole run, such as --jobs, are in the same table, so finding the
    // name is not enough to make it a column.
    return option != nullptr && option->perFile ? option : nullptr;
}

/** A column's name as written in the header, in any case, with - or _ between words. */
std::string columnName (const std::string& header)
{
    auto name = trimmed (header);
    // Only ASCII letters are changed, by arithmetic and not by locale, so the bytes of UTF-8
    // characters pass through. "True_Peak_Max" becomes "true-peak-max", which is how the option
    // table spells it.
    for (auto& c : name)
        c = c == '_' ? '-' : c >= 'A' && c <= 'Z' ? static_cast<char> (c - 'A' + 'a')
                                                  : c;
    return name;
}

/** Reads the manifest's bytes; the message when it cannot. */
juce::String readText (const std::string& name, std::istream* standardInput, const juce::File& file, std::string& text)
{
    if (name == "-")
    {
        if (standardInput == nullptr)
            return "cannot read a manifest from standard input here";
        text.assign (std::istreambuf_iterator<char> (*standardInput), std::istreambuf_iterator<char>());
        return {};
    }

    if (! file.existsAsFile())
        return "cannot read the manifest " + quoted (file) + ": no such file";

    juce::MemoryBlock data;
    if (! file.loadFileAsData (data))
        return "cannot read the manifest " + quoted (file);

    text.assign (static_cast<const char*> (data.getData()), data.getSize());
    return {};
}
} // namespace

juce::String splitCsv (const std::string& text, std::vector<CsvRow>& rows)
{
    // Quotes, commas and line breaks are ASCII, which no byte of a longer UTF-8 character is.
    size_t i = text.rfind ("\xef\xbb\xbf", 0) == 0 ? 3 : 0;

    CsvRow current { 1, {} };
    std::string cell;
    // quotedCell says that the current cell was opened by a quote and lasts until the cell ends;
    // inQuotes holds only between its quotes. rowHasText tells a real row from an empty line.
    bool quotedCell = false, inQuotes = false, rowHasText = false;
    int line = 1, quoteLine = 0;

    auto endCell = [&]
    {
        current.cells.push_back (quotedCell ? cell : trimmed (cell));
        // A quoted cell counts as text even when empty, so a line holding just "" is a row, while
        // a blank line or one of commas alone is dropped.
        rowHasText = rowHasText || quotedCell || ! trimmed (cell).empty();
        cell.clear();
        quotedCell = false;
    };
    auto endRow = [&]
    {
        endCell();
        if (rowHasText)
            rows.push_back (current);
        // The loop counts the line break only after calling this, so line is still the one that
        // ends and the next row starts one further on.
        current = { line + 1, {} };
        rowHasText = false;
    };

    for (; i < text.size(); ++i)
    {
        const auto c = text[i];
        if (inQuotes)
        {
            // Two quotes together stand for one, and the second is skipped. At the very end of the
            // text compare sees a single character, which does not match, so that quote closes the
            // cell.
            if (c == '"' && text.compare (i, 2, "\"\"") == 0)
            {
                cell += '"';
                ++i;
            }
            else if (c == '"')
                inQuotes = false;
            else
            {
                // Line breaks inside quotes are counted too, or the rows after a multi-line cell
                // would be reported at the wrong line.
                line += c == '\n' ? 1 : 0;
                cell += c;
            }
        }
        else if (quotedCell && (c == ' ' || c == '\t'))
        {
            // Spaces between a closing quote and the comma are not the cell's.
        }
        else if (c == '"' && trimmed (cell).empty())
        {
            // A quote opens a cell only when nothing but blanks came before it, and those blanks
            // are thrown away. In a cell such as 5" the quote is kept as an ordinary character.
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
            cell += c;
    }

    // The rest of the text has been swallowed by the open cell, so the message gives the line of
    // its opening quote rather than the last one.
    if (inQuotes)
        return "line " + juce::String (quoteLine) + ": a quoted cell is not closed";

    // The last line need not end in a line break. When it does, this ends an empty row, which is
    // dropped.
    endRow();
    return {};
}

namespace
{
/** Reads the header into where each column is, input and output and the per-file options by their names; the fault's message, empty when none. */
juce::String readColumns (const std::vector<std::string>& header, const juce::String& manifestName, std::map<std::string, size_t>& columns)
{
    for (size_t i = 0; i < header.size(); ++i)
    {
        const auto column = columnName (header[i]);
        if (column != "input" && column != "output" && columnOption (column) == nullptr)
        {
            const auto names = columnNames();
            return manifestName + ", header, column " + juce::String (static_cast<int> (i) + 1) + ": unknown column '" + bytesAsText (header[i])
                 + "'; the columns are " + names.joinIntoString (", ", 0, names.size() - 1) + " and " + names[names.size() - 1];
        }
        if (! columns.emplace (column, i).second)
            return manifestName + ", header: column '" + juce::String (column) + "' is named twice";
    }

    if (columns.count ("input") == 0)
        return manifestName + ", header: it has no 'input' column";
    return {};
}

/** Reads one row into a job, its cells over the run's defaults, with paths from the manifest's folder; the fault's message, starting with `where`, empty when none. */
juce::String readRow (const CsvRow& csvRow,
                      size_t numColumns,
                      const std::map<std::string, size_t>& columns,
                      const ManifestDefaults& defaults,
                      const std::filesystem::path& base,
                      const juce::String& where,
                      Job& job)
{
    const auto& cells = csvRow.cells;
    if (cells.size() != numColumns)
        return where + ": it has " + juce::String (static_cast<int> (cells.size())) + " cells and the header " + juce::String (static_cast<int> (numColumns));

    OptionValues values;
    values.settings = defaults.settings;
    values.target = targetOptionsOf (defaults.settings);
    values.format = defaults.format;
    for (const auto& [column, index] : columns)
        if (const auto* option = columnOption (column); option != nullptr && ! cells[index].empty())
            if (const auto why = option->apply ("--" + column, cells[index], values); why.isNotEmpty())
                return where + ", column '" + juce::String (column) + "': " + why;

    if (const auto why = whyNotTogether (values); why.isNotEmpty())
        return where + ": " + why;

    const auto& input = cells[columns.at ("input")];
    if (input.empty())
        return where + ", column 'input': it is empty";

    const auto outputCell = columns.count ("output") > 0 ? cells[columns.at ("output")] : std::string();
    auto output = defaults.outputDirectory;
    if (! outputCell.empty())
        output = resolvePath (defaults.outputDirectory.value_or (base), outputCell);

    const auto settings = settingsFrom (values);
    if (const auto why = makeJob (resolvePath (base, input), output, outputCell.empty() && output.has_value(), values.format, settings, base, job);
        why.isNotEmpty())
        return where + (outputCell.empty() ? "" : ", column 'output'") + ": " + why;

    if (! job.settings.has_value())
        job.settings = settings;
    return {};
}
} // namespace

juce::String readManifest (const std::string& name,
                           std::istream* standardInput,
                           const ManifestDefaults& defaults,
                           std::optional<int> row,
                           std::vector<Job>& jobs)
{
    const auto fromInput = name == "-";
    const auto path = resolvePath (defaults.workingDirectory, name);
    const auto file = fileAt (path);
    const auto manifestName = fromInput ? juce::String ("the manifest on standard input") : "manifest " + quoted (file);
    const auto base = fromInput ? defaults.workingDirectory : path.parent_path();

    std::string text;
    if (const auto why = readText (name, standardInput, file, text); why.isNotEmpty())
        return why;

    std::vector<CsvRow> rows;
    if (const auto why = splitCsv (text, rows); why.isNotEmpty())
        return manifestName + ", " + why;

    if (rows.empty())
        return manifestName + " is empty; it needs a header naming its columns, input first";

    const auto& header = rows.front().cells;
    std::map<std::string, size_t> columns;
    if (const auto why = readColumns (header, manifestName, columns); why.isNotEmpty())
        return why;

    const auto numRows = static_cast<int> (rows.size()) - 1;
    if (row.has_value() && *row > numRows)
        return "--row " + juce::String (*row) + ": " + manifestName + " has " + juce::String (numRows) + " rows";

    std::map<FileIdentity, int> outputs; // output file, row: two names of one folder are seen through
    std::vector<Job> allRows;
    for (int number = 1; number <= numRows; ++number)
    {
        const auto& csvRow = rows[static_cast<size_t> (number)];
        const auto where = manifestName + ", row " + juce::String (number) + " (line " + juce::String (csvRow.line) + ")";

        Job job;
        job.row = number;
        if (const auto why = readRow (csvRow, header.size(), columns, defaults, base, where, job); why.isNotEmpty())
            return why;

        if (const auto identity = identityOf (pathOf (job.output)))
            if (const auto [earlier, added] = outputs.emplace (*identity, number); ! added)
                return where + ": row " + juce::String (earlier->second) + " is written to " + quoted (job.output) + " too";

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

#pragma once

#include "commandline/Arguments.h"

namespace KorvanellRender
{
/** One line's worth of a CSV file: its cells, as bytes, and the line it starts on, from 1. */
struct CsvRow
{
    int line = 0;
    std::vector<std::string> cells;
};

/**
    Splits CSV text (RFC 4180) into rows: cells in double quotes may hold commas, line
    breaks and doubled quotes; lines may end in CRLF; a byte-order mark is dropped, and
    so are empty lines. Cells outside quotes are trimmed. The text is split as bytes, so
    that cells keep theirs, UTF-8 or not. The message when a quoted cell is left open.
*/
juce::String splitCsv (const std::string& text, std::vector<CsvRow>& rows);

/** What the command line gives every row of a manifest: its options, and where outputs go. */
struct ManifestDefaults
{
    const RenderSettings& settings;
    std::optional<FileFormat> format;
    std::optional<std::filesystem::path> outputDirectory; // -o: outputs are named from it
    std::filesystem::path workingDirectory;
};

/**
    Reads a manifest (a file, or - for standard input): a header naming its columns,
    then one row per file. Paths are taken from the manifest's own directory (from the
    working directory for standard input), outputs from -o's directory when there is
    one. A row's cells override the command line's options; empty cells keep them.
    Every row is checked; with `row`, only that row becomes a job. The message, naming
    the manifest, the row and the column, when anything is wrong.
*/
juce::String readManifest (const std::string& name,
                           std::istream* standardInput,
                           const ManifestDefaults& defaults,
                           std::optional<int> row,
                           std::vector<Job>& jobs);
} // namespace KorvanellRender

#pragma once

#include <juce_core/juce_core.h>

#include <filesystem>
#include <optional>
#include <sys/types.h>
#include <tuple>

namespace KorvanellRender
{
/** What a path names, following its links: nothing yet, a file, a stream, or what no file is written as. */
enum class PathKind
{
    missing,   // nothing, or a link to nothing: a file is created there
    regular,   // a file, replaced whole
    stream,    // a FIFO or a character device (a terminal, /dev/stdout, /dev/null): written into as it is
    directory, // never written as a file
    other,     // a socket or a block device: never written
    loop       // links that lead back to themselves
};

/** What a path names, through its links, asking the system as an open() would. */
PathKind kindOf (const std::filesystem::path& path);

/** The word a message names a kind by, as "a FIFO or a character device". */
juce::String nameOf (PathKind kind);

/**
    A file as the system knows it, whatever path names it: the device and inode it
    resolves to or, for one not there yet, those of its folder with its name. Two paths
    with one identity are one file, through links, hard links and other spellings.
*/
struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    std::string name; // empty for a file that is there; the whole path when its folder is not there either

    bool operator== (const FileIdentity& other) const { return std::tie (device, inode, name) == std::tie (other.device, other.inode, other.name); }
    bool operator<(const FileIdentity& other) const { return std::tie (device, inode, name) < std::tie (other.device, other.inode, other.name); }
};

/** The identity of what a path names; none for a stream, which has no place to clash over. */
std::optional<FileIdentity> identityOf (const std::filesystem::path& path);

/**
    Where a file written under this path goes: the end of its links, so that writing
    through a link replaces what it points to and leaves the link a link.
*/
std::filesystem::path throughLinks (const std::filesystem::path& path);

/**
    Writes a text file the run makes (a report) as it puts audio in place: complete, on
    the disk, under its name only once whole, replacing a file only when `overwrite`;
    into a stream (a FIFO, a terminal, /dev/stdout) it is written as it is. The reason
    when it cannot.
*/
juce::Result writeTextFile (const juce::File& file, const juce::String& text, bool overwrite);

/**
    Adds text to the end of a file, creating it, or to a stream, in one write, so that
    runs on several processes sharing the file add whole lines. The reason when it cannot.
*/
juce::Result appendToFile (const juce::File& file, const juce::String& text);
} // namespace KorvanellRender

#!/usr/bin/python3
"""Reads a file's tags with mutagen, a reader independent of the renderer's, and prints
them as JSON, each name in capitals with its values (an MP3 file's ID3v2 frames by their
ids, a TXXX frame by its description); with NAME=VALUE arguments before
the file, sets those tags first (to make an input that carries tags of its own).

    loudness-tags.py [NAME=VALUE...] FILE
"""
import json
import sys

import mutagen
import mutagen.id3


def main():
    *assignments, path = sys.argv[1:]
    audio = mutagen.File(path)
    if audio is None or audio.tags is None:
        sys.exit(f"mutagen reads no tags in {path}")
    for assignment in assignments:
        name, value = assignment.split("=", 1)
        audio.tags[name] = value
    if assignments:
        audio.save()
    if isinstance(audio.tags, mutagen.id3.ID3):
        # An MP3 file's frames, a TXXX frame by its description.
        found = {}
        for frame in audio.tags.values():
            name = frame.desc if frame.FrameID == "TXXX" else frame.FrameID
            found.setdefault(name.upper(), []).extend(str(text) for text in frame.text)
    else:
        found = {name.upper(): values for name, values in audio.tags.as_dict().items()}
    print(json.dumps(found))


main()

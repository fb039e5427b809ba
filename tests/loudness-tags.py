#!/usr/bin/python3
"""Reads a file's tags with mutagen, a reader independent of the renderer's, and prints
them as JSON, each name in capitals with its values; with NAME=VALUE arguments before
the file, sets those tags first (to make an input that carries tags of its own).

    loudness-tags.py [NAME=VALUE...] FILE
"""
import json
import sys

import mutagen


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
    print(json.dumps({name.upper(): values for name, values in audio.tags.as_dict().items()}))


main()

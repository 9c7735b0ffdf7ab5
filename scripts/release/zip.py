#!/usr/bin/env python3
"""Packs a release ZIP that depends on nothing but the files' bytes.

    zip.py OUTPUT.zip NAME=PATH [NAME=PATH ...]

The entries come in the order given, each under NAME at the top level. Every
entry carries the same date, the release's time (SOURCE_DATE_EPOCH, read
as UTC; ZIP dates start in 1980 and end in 2107, so the time is clamped to
that range), the same attributes (a regular file, rw-r--r--, made on Unix)
and no extra field: no owner, no access time, no build machine. The same
files give the same archive wherever and whenever it is made.
"""
import os
import sys
import time
import zipfile

ZIP_FIRST = 315532800   # 1980-01-01 00:00:00 UTC
ZIP_LAST = 4354819198   # 2107-12-31 23:59:58 UTC


def release_date():
    text = os.environ.get("SOURCE_DATE_EPOCH", "")
    if not text.isdigit():
        sys.exit("zip.py: SOURCE_DATE_EPOCH must be set to a number of seconds, not '%s'" % text)
    seconds = min(max(int(text), ZIP_FIRST), ZIP_LAST)
    return time.gmtime(seconds)[:6]


def main(argv):
    if len(argv) < 3:
        sys.exit("usage: zip.py OUTPUT.zip NAME=PATH [NAME=PATH ...]")
    output, entries = argv[1], []
    for arg in argv[2:]:
        name, sep, path = arg.partition("=")
        if not sep or not name or "/" in name or "\\" in name or name in (".", ".."):
            sys.exit("zip.py: '%s' is not NAME=PATH with a plain file name" % arg)
        if not os.path.isfile(path):
            sys.exit("zip.py: %s: no such file" % path)
        entries.append((name, path))
    if len({name for name, _ in entries}) != len(entries):
        sys.exit("zip.py: an entry name is given twice")

    date = release_date()
    partial = output + ".part"
    try:
        with zipfile.ZipFile(partial, "w") as archive:
            for name, path in entries:
                info = zipfile.ZipInfo(name, date_time=date)
                info.create_system = 3                  # Unix
                info.external_attr = 0o100644 << 16     # regular file, rw-r--r--
                info.compress_type = zipfile.ZIP_DEFLATED
                with open(path, "rb") as source:
                    archive.writestr(info, source.read(), compresslevel=9)
        os.replace(partial, output)
    finally:
        if os.path.exists(partial):
            os.remove(partial)


if __name__ == "__main__":
    main(sys.argv)

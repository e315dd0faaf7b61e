#!/usr/bin/env python3
"""Rewrites a .tar.gz or .zip archive in place so that its bytes depend only
on what it holds: entries sorted by name, owner and group 0 without names,
every date EPOCH (SOURCE_DATE_EPOCH, seconds since 1970), and no date or file
name in the gzip header. Modes no longer depend on the umask of the build:
folders and files anyone could run are 0755, other files 0644. File contents
are kept as they are.

    normalise_archive.py ARCHIVE [EPOCH]

Without EPOCH the entries keep their dates. Exits 1 with a message naming the
archive when it cannot be read or written; the archive is replaced only once
the new one is complete.
"""
import gzip
import io
import os
import sys
import tarfile
import time
import zipfile

# The earliest date a zip entry can carry: 1980-01-01 00:00:00.
ZIP_EPOCH = 315532800


def neutral_mode(mode, is_dir):
    return 0o755 if is_dir or mode & 0o111 else 0o644


def normalise_tar_gz(path, epoch):
    with tarfile.open(path, "r:gz") as source:
        entries = []
        for member in source.getmembers():
            data = source.extractfile(member).read() if member.isfile() else None
            entries.append((member, data))
    entries.sort(key=lambda entry: entry[0].name)
    tar = io.BytesIO()
    with tarfile.open(fileobj=tar, mode="w", format=tarfile.PAX_FORMAT) as target:
        for member, data in entries:
            member.uid = member.gid = 0
            member.mode = neutral_mode(member.mode, member.isdir())
            member.uname = member.gname = ""
            member.pax_headers = {}
            if epoch is not None:
                member.mtime = epoch
            target.addfile(member, io.BytesIO(data) if data is not None else None)
    with open(path + ".new", "wb") as out:
        with gzip.GzipFile(filename="", mode="wb", fileobj=out, mtime=0, compresslevel=9) as compressed:
            compressed.write(tar.getvalue())


def normalise_zip(path, epoch):
    with zipfile.ZipFile(path) as source:
        entries = [(info, source.read(info)) for info in source.infolist()]
    entries.sort(key=lambda entry: entry[0].filename)
    with zipfile.ZipFile(path + ".new", "w") as target:
        for info, data in entries:
            date = time.gmtime(max(epoch, ZIP_EPOCH))[:6] if epoch is not None else info.date_time
            entry = zipfile.ZipInfo(info.filename, date_time=date)
            entry.create_system = 3
            mode = neutral_mode(info.external_attr >> 16, info.is_dir())
            entry.external_attr = (mode | (0o040000 if info.is_dir() else 0o100000)) << 16 | (0x10 if info.is_dir() else 0)
            entry.compress_type = zipfile.ZIP_STORED if info.is_dir() else zipfile.ZIP_DEFLATED
            target.writestr(entry, data, compresslevel=9)


def main(argv):
    if len(argv) not in (1, 2) or (len(argv) == 2 and not argv[1].isdigit()):
        sys.stderr.write(__doc__)
        return 2
    path = argv[0]
    epoch = int(argv[1]) if len(argv) == 2 else None
    try:
        if path.endswith(".tar.gz"):
            normalise_tar_gz(path, epoch)
        elif path.endswith(".zip"):
            normalise_zip(path, epoch)
        else:
            sys.stderr.write(f"{path}: neither .tar.gz nor .zip\n")
            return 1
        os.replace(path + ".new", path)
    except (OSError, EOFError, tarfile.TarError, zipfile.BadZipFile) as error:
        sys.stderr.write(f"{path}: cannot normalise the archive: {error}\n")
        try:
            os.remove(path + ".new")
        except OSError:
            pass
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

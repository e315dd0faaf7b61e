#!/usr/bin/env python3
"""normalise_archive.py: two archives of the same files, made in different
orders, at different times, by different owners under different umasks,
come out byte-identical; a damaged archive is named and left as it was.

    normalise_archive_test.py SCRIPT
"""
import gzip
import io
import os
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest
import zipfile

SCRIPT = None
EPOCH = 1766400000  # 2025-12-22 10:40:00 UTC

# name -> (content, or None for a folder; whether anyone may run it)
FILES = {
    "kv-1.0.0/": (None, True),
    "kv-1.0.0/bin/": (None, True),
    "kv-1.0.0/bin/tool": (b"\x7fELF tool", True),
    "kv-1.0.0/share/": (None, True),
    "kv-1.0.0/share/README.md": (b"# readme\n", False),
    "kv-1.0.0/share/LICENSE": (b"MIT\n", False),
}

# How each of the two builds made its archive.
BUILDS = [
    {"order": sorted(FILES), "mtime": 1000000000, "owner": (1000, "alice"), "umask": 0o022},
    {"order": sorted(FILES, reverse=True), "mtime": 1700000000, "owner": (0, "root"), "umask": 0o077},
]


def mode_under(umask, is_dir, runnable):
    return (0o777 if is_dir or runnable else 0o666) & ~umask


def make_tar_gz(path, build):
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.GNU_FORMAT) as tar:
        for name in build["order"]:
            content, runnable = FILES[name]
            info = tarfile.TarInfo(name.rstrip("/"))
            info.type = tarfile.DIRTYPE if content is None else tarfile.REGTYPE
            info.size = 0 if content is None else len(content)
            info.mtime = build["mtime"]
            info.uid = info.gid = build["owner"][0]
            info.uname = info.gname = build["owner"][1]
            info.mode = mode_under(build["umask"], content is None, runnable)
            tar.addfile(info, None if content is None else io.BytesIO(content))
    with open(path, "wb") as out:
        with gzip.GzipFile(filename=os.path.basename(path), mode="wb", fileobj=out, mtime=build["mtime"]) as gz:
            gz.write(raw.getvalue())


def make_zip(path, build):
    with zipfile.ZipFile(path, "w") as archive:
        for name in build["order"]:
            content, runnable = FILES[name]
            info = zipfile.ZipInfo(name, date_time=time.gmtime(build["mtime"])[:6])
            info.create_system = 3
            kind = 0o040000 if content is None else 0o100000
            info.external_attr = (kind | mode_under(build["umask"], content is None, runnable)) << 16
            archive.writestr(info, content or b"")


def normalise(path, *epoch):
    return subprocess.run([sys.executable, SCRIPT, path, *map(str, epoch)], capture_output=True, text=True)


class Normalise(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def built(self, suffix, make):
        paths = []
        for i, build in enumerate(BUILDS):
            path = os.path.join(self.folder.name, f"build{i}{suffix}")
            make(path, build)
            result = normalise(path, EPOCH)
            self.assertEqual(result.returncode, 0, result.stderr)
            paths.append(path)
        return paths

    def assert_identical(self, paths):
        with open(paths[0], "rb") as first, open(paths[1], "rb") as second:
            self.assertEqual(first.read(), second.read(), "the two builds' archives differ")

    def test_tar_gz_of_two_builds_is_identical_sorted_owner_neutral_and_dated(self):
        paths = self.built(".tar.gz", make_tar_gz)
        self.assert_identical(paths)
        with open(paths[0], "rb") as f:
            header = f.read(10)
        self.assertEqual(header[4:8], b"\0\0\0\0", "gzip header carries no date")
        self.assertEqual(header[3] & 0x08, 0, "gzip header carries no file name")
        with tarfile.open(paths[0]) as tar:
            members = tar.getmembers()
            self.assertEqual([m.name for m in members], sorted(m.name for m in members))
            self.assertEqual(sorted(m.name + ("/" if m.isdir() else "") for m in members), sorted(FILES))
            for m in members:
                content, runnable = FILES[m.name + ("/" if m.isdir() else "")]
                self.assertEqual((m.uid, m.gid, m.uname, m.gname, m.mtime), (0, 0, "", "", EPOCH), m.name)
                self.assertEqual(m.mode, 0o755 if m.isdir() or runnable else 0o644, m.name)
                if content is not None:
                    self.assertEqual(tar.extractfile(m).read(), content, m.name)

    def test_zip_of_two_builds_is_identical_sorted_and_dated(self):
        paths = self.built(".zip", make_zip)
        self.assert_identical(paths)
        with zipfile.ZipFile(paths[0]) as archive:
            infos = archive.infolist()
            self.assertEqual([i.filename for i in infos], sorted(FILES))
            for info in infos:
                content, runnable = FILES[info.filename]
                self.assertEqual(info.date_time, (2025, 12, 22, 10, 40, 0), info.filename)
                self.assertEqual((info.external_attr >> 16) & 0o777, 0o755 if content is None or runnable else 0o644,
                                 info.filename)
                if content is not None:
                    self.assertEqual(archive.read(info), content, info.filename)

    def test_damaged_archive_is_named_and_left_as_it_was(self):
        for suffix, make in ((".tar.gz", make_tar_gz), (".zip", make_zip)):
            with self.subTest(suffix):
                path = os.path.join(self.folder.name, "damaged" + suffix)
                make(path, BUILDS[0])
                with open(path, "rb") as f:
                    whole = f.read()
                with open(path, "wb") as f:
                    f.write(whole[: len(whole) // 2])
                result = normalise(path, EPOCH)
                self.assertEqual(result.returncode, 1)
                self.assertIn(path + ": cannot normalise the archive", result.stderr)
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), whole[: len(whole) // 2])
                self.assertFalse(os.path.exists(path + ".new"))


if __name__ == "__main__":
    SCRIPT = sys.argv.pop(1)
    unittest.main()

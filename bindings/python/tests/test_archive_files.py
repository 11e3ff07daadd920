"""The archive with zipfile's habits: a read-only mapping of file id to
content, entries opened as binary file objects, and extract()."""

import io
import os

import pytest
import vandrel

from conftest import run_dravik


@pytest.mark.parametrize("name, ns", [("portal.dat", None), ("mixed.vra", "eor/cell")])
def test_the_archive_is_a_read_only_mapping_of_ids_to_contents(samples, name, ns):
    with vandrel.open(samples / name, namespace=ns) as archive:
        ids = [e.file_id for e in archive if ns is None or e.namespace == ns]
        contents = {i: archive.read(i) for i in ids}
        assert list(archive.keys()) == archive.namelist() == ids and len(archive.keys()) == len(ids)
        assert list(archive.values()) == list(contents.values())
        assert list(archive.items()) == list(contents.items()) == list(dict(archive).items())
        assert ids[0] in archive.keys() and (ids[0], contents[ids[0]]) in archive.items()
        assert archive.get(ids[0]) == contents[ids[0]]
        assert archive.get(0x7FFFFFFF) is None and archive.get(0x7FFFFFFF, b"") == b""
        assert 0x7FFFFFFF not in archive and -1 not in archive and 1 << 40 not in archive
        with pytest.raises(KeyError):
            archive[0x7FFFFFFF]
        for key in (f"0x{ids[0]:08X}", str(ids[0]), float(ids[0]), True):
            with pytest.raises(TypeError):
                key in archive
            with pytest.raises(TypeError):
                archive[key]
        assert not archive.closed and archive.namespace == ns
    assert archive.closed


@pytest.mark.parametrize("name", ["portal.dat", "cell.dat", "portal.vra", "mixed.vra"])
def test_an_opened_entry_reads_and_seeks_as_read_gives_it(samples, name):
    """DAT chains, compressed entries and a VRA's entries stored as is (read
    by range from the archive): whole, in pieces with readinto, and after
    seeks from each end."""
    with vandrel.open(samples / name) as archive:
        for entry in archive:
            ns = entry.namespace if name == "mixed.vra" else None
            content = archive.read(entry.file_id, namespace=ns)
            with archive.open(entry.file_id, namespace=ns) as f:
                assert isinstance(f, io.BufferedIOBase) and f.readable() and f.seekable()
                assert f.read() == content and f.tell() == len(content) and f.read(5) == b""
                assert f.seek(0) == 0
                pieces, buffer = [], bytearray(7)
                while n := f.readinto(buffer):
                    pieces.append(bytes(buffer[:n]))
                assert b"".join(pieces) == content
                mid = len(content) // 2
                assert f.seek(mid) == mid and f.read(11) == content[mid:mid + 11]
                at = f.seek(2, io.SEEK_CUR)
                assert at == min(mid + 11, len(content)) + 2 and f.read() == content[at:]
                assert f.seek(-3, io.SEEK_END) == len(content) - 3 and f.read(8) == content[-3:]
                f.seek(len(content) + 10)
                assert f.read(3) == b"" and f.tell() == len(content) + 10
            with pytest.raises(ValueError):
                f.read()
        with pytest.raises(KeyError):
            archive.open(0x7FFFFFFF, namespace=ns)
        opened = archive.open(entry.file_id, namespace=ns)
    with pytest.raises(vandrel.ArgumentError, match="closed"):
        opened.read()
    with pytest.raises(vandrel.ArgumentError, match="closed"):
        archive.open(entry.file_id)


def test_extract_writes_what_export_and_extract_write(samples, tmp_path):
    for name in ("portal.dat", "mixed.vra"):
        path = samples / name
        with vandrel.open(path, namespace="eor/portal" if name == "mixed.vra" else None) as archive:
            ns = ["--namespace", "eor/portal"] if name == "mixed.vra" else []
            for file_id in archive.keys():
                for native, command in ((False, "export"), (True, "extract")):
                    ours, theirs = tmp_path / f"ours-{command}", tmp_path / f"theirs-{command}"
                    ours.mkdir(exist_ok=True), theirs.mkdir(exist_ok=True)
                    written = archive.extract(file_id, ours, native=native)
                    done = run_dravik(command, path, hex(file_id), *ns, cwd=theirs)
                    [made] = os.listdir(theirs)
                    assert written == ours / made and written.read_bytes() == (theirs / made).read_bytes()
                    (theirs / made).unlink()
                    written.unlink()

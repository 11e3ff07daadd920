"""The game's DAT archives and dravik's VRA archives: their entries, their
records and the whole-archive operations of the dravik libraries."""

import os
import pathlib
from typing import (Any, Callable, ClassVar, Iterable, Iterator, Literal, Optional, SupportsIndex,
                    Union, overload)

_Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
_Progress = Optional[Callable[[int, int], object]]

class Error(Exception):
    """An archive could not be read, written or checked; the message is the
    text the command line reports."""

class FileError(Error, OSError):
    """An Error whose cause is the file system: a file that cannot be opened,
    read or written, or a path that names no archive."""

class ArgumentError(Error, ValueError):
    """An Error in what was asked: a namespace the archive does not have or
    needs, a value out of range, an unknown name."""

class NotFoundError(Error, LookupError):
    """An Error for a file id the archive lacks."""

class OutOfMemoryError(Error, MemoryError):
    """An Error (and a MemoryError) for memory the work could not have: an
    entry's content too large to hold, its message naming the entry."""

class Entry:
    """One entry of an archive's index, read as a named tuple: fields by name
    or position, unpacking, equality and hashing as the tuple of its fields."""
    _fields: ClassVar[tuple[str, ...]]
    __match_args__: ClassVar[tuple[str, ...]]
    def __init__(self, namespace: Optional[str], file_id: int, type_code: int,
                 type_label: str, size: int, stored_size: int, flags: int) -> None: ...
    @property
    def namespace(self) -> Optional[str]:
        """The namespace label (a DAT's dataset label), or None."""
    @property
    def file_id(self) -> int:
        """The file id."""
    @property
    def type_code(self) -> int:
        """The file-type code: a DAT's rule for the dataset, a VRA's stored code."""
    @property
    def type_label(self) -> str:
        """The type as `list --jsonl` labels it."""
    @property
    def size(self) -> int:
        """Content bytes (a compressed DAT entry: its stored size)."""
    @property
    def stored_size(self) -> int:
        """Stored bytes."""
    @property
    def flags(self) -> int:
        """The stored flags (bit 0: compressed)."""
    def __len__(self) -> int: ...
    @overload
    def __getitem__(self, index: SupportsIndex) -> Any: ...
    @overload
    def __getitem__(self, index: slice) -> tuple[Any, ...]: ...
    def __iter__(self) -> Iterator[Any]: ...
    def __hash__(self) -> int: ...
    def _asdict(self) -> dict[str, Any]:
        """The fields as a dict, by name, in order."""

class Archive:
    """An open archive, a DAT file or a VRA archive. Use vandrel.open()."""
    @property
    def kind(self) -> str:
        """"DAT" or "VRA"."""
    @property
    def path(self) -> pathlib.Path:
        """The file opened (the sibling found, for a path without extension)."""
    @property
    def meta(self) -> dict[str, Any]:
        """The archive's header as `meta --json` prints it."""
    def __len__(self) -> int:
        """The number of entries."""
    def __iter__(self) -> Iterator[Entry]:
        """Every entry, in index order."""
    def entries(self, type: Optional[int] = None) -> Iterator[Entry]:
        """Every entry in index order, or only those of one type code."""
    def contents(self, type: Optional[int] = None) -> Iterator[tuple[Entry, bytes]]:
        """Every entry with its content, as (Entry, bytes) pairs, in the order
        the contents lie in the file (or only those of one type code): the fast
        way to read them all, one pass over the file however its writer
        scattered them. The contents are those read() gives, and a damaged
        entry raises its error when reached."""
    def __getitem__(self, file_id: int) -> bytes:
        """The content of a file, as read() gives it."""
    def __contains__(self, file_id: object) -> bool:
        """Whether the archive has a file of this id."""
    def read(self, file_id: int, namespace: Optional[str] = None) -> bytes:
        """The content of a file as `export` writes it: expanded when stored
        compressed."""
    def read_stored(self, file_id: int, namespace: Optional[str] = None) -> bytes:
        """The bytes of a file as stored: a DAT file's chain, a VRA entry's
        stored form."""
    def spells(self, fields: Optional[Iterable[str]] = None, preset: Optional[str] = None,
               schools: Optional[Iterable[str]] = None,
               categories: Optional[Iterable[int]] = None,
               namespace: Optional[str] = None) -> list[dict[str, Any]]:
        """The spell table's spells as `spell-export` exports them: one dict
        per spell, by ascending id, with "id" and the fields keyed as the
        export names them."""
    def weenie(self, file_id: int, namespace: Optional[str] = None) -> dict[str, Any]:
        """The weenie record of a file, as `weenie --json` prints it (ids as
        ints, property bags keyed by int)."""
    def weenie_by_wcid(self, wcid: int) -> Optional[dict[str, Any]]:
        """The first weenie of this class id in the weenie tables (its
        file_id the table's), or None."""
    def weenies(self, *, errors: Literal["strict", "skip"] = "strict") -> Iterator[dict[str, Any]]:
        """Every weenie of every weenie table (the files whose type is Table,
        the spell table aside; a Table file that does not begin with its own
        id is of another kind and passed over), as weenie() gives them, table
        by table in index order and by key within a table. A weenie table
        that cannot be read or decoded, or that repeats an earlier entry's
        namespace and id, raises vandrel.Error naming it; with
        errors="skip" it is passed over and the rest is given."""
    def landblock(self, lb: int, namespace: Optional[str] = None) -> dict[str, Any]:
        """A landblock's terrain: landblock, id, has_objects, terrain (81
        words), heights (81 bytes). lb is the landblock number or any file id
        of it."""
    def objects(self, lb: int, namespace: Optional[str] = None) -> list[dict[str, Any]]:
        """A landblock's static objects as the object lines print them (lb,
        id, x, y, z, qw, qx, qy, qz, scale), with the landblock's grid_x and
        grid_y (as the world database's objects have them): loose objects,
        then buildings; empty when it has none."""
    def close(self) -> None:
        """Closes the archive: calls under way end first, iterators over it
        raise at their next step."""
    def __enter__(self) -> "Archive": ...
    def __exit__(self, *args: object) -> bool: ...

def open(path: _Path, namespace: Optional[str] = None) -> Archive:
    """Opens an archive of either kind as the command line does: .dat and
    .vra by their extension, another path by its .vra, then its .dat sibling.
    The namespace, when given, is used by every lookup that names none."""

def verify(path: _Path, namespace: Optional[str] = None, threads: Optional[int] = None,
           progress: _Progress = None) -> list[tuple[str, str]]:
    """Checks every part of an archive as `verify` does: a list of (where,
    what) problems, empty when the archive is sound. Raises Error only when it
    cannot be checked at all. progress(done, total) is called as entries are
    checked."""

def diff(a: Union[_Path, Archive], b: Union[_Path, Archive], threads: Optional[int] = None,
         progress: _Progress = None) -> dict[str, list[Any]]:
    """Compares two archives (paths or Archives, of either kind) entry by
    entry as `diff` does: a dict of the keys added, removed and changed from a
    to b, in key order, and the (key, why) of entries that could not be
    read."""

def diff_records(old: Union[_Path, Archive], new: Union[_Path, Archive], *,
                 namespace: Optional[str] = None, threads: Optional[int] = None,
                 errors: str = "strict") -> Iterator[dict[str, Any]]:
    """Compares the decoded records of two archives (paths or Archives, of
    either kind) as `diff --records` does, and yields each change as a dict
    of the members of its --jsonl line: kind ('weenie', 'spell', 'spell-set',
    'landblock', 'entry'), key, change ('+', '-', '~'), name, fields
    [{'field', 'old', 'new'}], for a landblock heights and terrain_words, for
    an entry size, type and pruned as (old, new). A record that cannot be
    read raises vandrel.Error naming it; with errors="skip" it is passed
    over."""

def unpack(path: _Path, dir: _Path, namespace: Optional[str] = None,
           types: Optional[Iterable[int]] = None, native: bool = False,
           threads: Optional[int] = None, progress: _Progress = None) -> dict[str, Any]:
    """Writes every entry (or those of the given type codes) into a
    directory as `unpack` does: {'written': count, 'skipped': [(key, why),
    ...]}."""

def convert(paths: Union[_Path, Iterable[_Path]], out: _Path, namespace: Optional[str] = None,
            compress: bool = False, threads: Optional[int] = None,
            progress: _Progress = None) -> int:
    """Converts one or more archives, or directories unpack wrote, into a new
    VRA archive as `convert` does; the output takes its name only once
    complete. Returns the number of entries."""

def pack(dir: _Path, out: _Path, namespace: Optional[str] = None, compress: bool = False,
         threads: Optional[int] = None, progress: _Progress = None) -> int:
    """Packs a directory of loose '[ID].[TYPE]' files (both hexadecimal) into
    a new VRA archive as `vra-pack` does: the namespace given, or the one the
    output's name chooses ('eor/cell' when its stem contains 'cell',
    'eor/portal' otherwise); files named otherwise are passed over. The
    output takes its name only once complete. Returns the number of files
    packed."""

def map(path: _Path, out: _Path, scale: int = 1, objects: bool = False,
        namespace: Optional[str] = None, threads: Optional[int] = None,
        progress: _Progress = None) -> dict[str, Any]:
    """Draws every landblock's terrain (and with objects, a dot per static
    object) into a PNG as `map` does: {'drawn': count, 'skipped': [notice,
    ...]} (landblocks left out, as `map` tells them). The output takes its
    name only once complete."""

"""The game's DAT archives and dravik's VRA archives: their entries, their
records and the whole-archive operations of the dravik libraries."""

import io
import os
import pathlib
from collections.abc import ItemsView, KeysView, ValuesView
from typing import (Any, Callable, ClassVar, Iterable, Iterator, Literal, Optional, SupportsIndex,
                    TypedDict, Union, overload)

_Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
_Progress = Optional[Callable[[int, int], object]]

__version__: str

class WeenieProperties(TypedDict):
    """A weenie's property bags, each keyed by the property's int key."""
    int: dict[int, int]
    int64: dict[int, int]
    bool: dict[int, bool]
    float: dict[int, Optional[float]]
    string: dict[int, str]
    data_id: dict[int, int]
    instance_id: dict[int, int]

class Weenie(TypedDict):
    """A weenie as `weenie --json` prints it, ids as ints."""
    file_id: int
    wcid: int
    weenie_type: int
    name: Optional[str]
    icon_id: Optional[int]
    properties: WeenieProperties

class _SpellId(TypedDict):
    id: int

class Spell(_SpellId, total=False):
    """A spell as `spell-export` exports it: "id" and the fields asked for."""
    name: str
    description: str
    school: int
    category: int
    bitfield: int
    base_mana: int
    base_range_constant: Optional[float]
    base_range_mod: Optional[float]
    power: int
    raw_components: list[int]
    mana_mod: int
    formula_version: int

class Landblock(TypedDict):
    """A landblock's terrain. terrain and heights are 9 rows of 9:
    heights[i][j] is the vertex i across and j upwards (element 9 * i + j of
    the record), as the heightmap report prints them."""
    landblock: int
    id: int
    has_objects: bool
    terrain: list[list[int]]
    heights: list[list[int]]

class StaticObject(TypedDict):
    """A static object of a landblock, as its object line prints it; a float
    that is not finite is None."""
    lb: int
    id: int
    x: Optional[float]
    y: Optional[float]
    z: Optional[float]
    qw: Optional[float]
    qx: Optional[float]
    qy: Optional[float]
    qz: Optional[float]
    scale: Optional[float]
    grid_x: int
    grid_y: int

class Error(Exception):
    """An archive could not be read, written or checked; the message is the
    text the command line reports."""

class FileError(Error, OSError):
    """An Error whose cause is the file system: a file that cannot be opened,
    read or written, or a path that names no archive. When a system call
    failed it is also the OSError subclass of its errno (FileNotFoundError,
    PermissionError, ...), and errno, strerror and filename tell it; the
    message says the cause once."""

class ArgumentError(Error, ValueError):
    """An Error in what was asked: a namespace the archive does not have or
    needs, a value out of range, an unknown name."""

class NotFoundError(Error, KeyError):
    """An Error (and a KeyError, as a mapping raises) for a file id the
    archive lacks."""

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

class EntryFile(io.BufferedIOBase):
    """An archive entry's content as a read-only, seekable binary file, as
    Archive.open() gives it: the content read() gives. An entry stored as is
    in a VRA archive is read by range from the archive, never held whole;
    another (a compressed entry, a DAT's chain of blocks) is read whole at
    the first read and served from memory."""
    name: str
    def read(self, size: Optional[int] = -1) -> bytes: ...
    def read1(self, size: int = -1) -> bytes: ...
    def readinto(self, buffer: Any) -> int: ...
    def seek(self, offset: int, whence: int = 0) -> int: ...
    def tell(self) -> int: ...
    def __enter__(self) -> "EntryFile": ...

class ArchiveKeys(KeysView[int]):
    """The file ids of an archive, in index order."""

class ArchiveValues(ValuesView[bytes]):
    """The contents of an archive, in index order."""

class ArchiveItems(ItemsView[int, bytes]):
    """The (file id, content) pairs of an archive, in index order."""

class Archive:
    """An open archive, a DAT file or a VRA archive. Use vandrel.open().

    A read-only mapping of file id (an int) to content: len(), `in`, [],
    keys(), values(), items() and get() as a Mapping has them (a key that is
    not an int raises TypeError), except that iterating over the archive
    gives its entries (Entry), not their ids."""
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
    @property
    def closed(self) -> bool:
        """Whether close() was called."""
    @property
    def namespace(self) -> Optional[str]:
        """The namespace given to vandrel.open(), or None."""
    def __getitem__(self, file_id: int) -> bytes:
        """The content of a file, as read() gives it; NotFoundError (a
        KeyError) when the archive lacks it, TypeError for a key that is not
        an int."""
    def __contains__(self, file_id: int) -> bool:
        """Whether the archive has a file of this id; TypeError for a key
        that is not an int."""
    def keys(self) -> ArchiveKeys:
        """The file ids, in index order (of the namespace given at opening)."""
    def values(self) -> ArchiveValues:
        """The contents, as archive[file_id] gives them, in index order."""
    def items(self) -> ArchiveItems:
        """(file id, content) pairs, in index order."""
    def namelist(self) -> list[int]:
        """The file ids as a list, in index order, as keys() gives them."""
    @overload
    def get(self, file_id: int) -> Optional[bytes]: ...
    @overload
    def get(self, file_id: int, default: Union[bytes, Any]) -> Union[bytes, Any]: ...
    def open(self, file_id: int, namespace: Optional[str] = None) -> EntryFile:
        """The content of a file as a read-only binary file object: read(n),
        readinto, seek, tell, a context manager."""
    def extract(self, file_id: int, path: _Path = ".", native: bool = False,
                namespace: Optional[str] = None) -> pathlib.Path:
        """Writes a file into the directory `path` as `export` writes it (its
        name "{ID:08X}.bin", a VRA entry's with its namespace before it), or
        with native=True in its native form as `extract` writes it
        ("{ID:08X}.jpg", ".wav" or ".bin"); the file takes its name only
        once complete. Returns the path written."""
    def read(self, file_id: int, namespace: Optional[str] = None) -> bytes:
        """The content of a file as `export` writes it: expanded when stored
        compressed."""
    def read_stored(self, file_id: int, namespace: Optional[str] = None) -> bytes:
        """The bytes of a file as stored: a DAT file's chain, a VRA entry's
        stored form."""
    def spells(self, fields: Optional[Iterable[str]] = None, preset: Optional[str] = None,
               schools: Optional[Iterable[str]] = None,
               categories: Optional[Iterable[int]] = None,
               namespace: Optional[str] = None) -> list[Spell]:
        """The spell table's spells as `spell-export` exports them: one dict
        per spell, by ascending id, with "id" and the fields keyed as the
        export names them."""
    def weenie(self, file_id: int, namespace: Optional[str] = None) -> Weenie:
        """The weenie record of a file, as `weenie --json` prints it (ids as
        ints, property bags keyed by int)."""
    def weenie_by_wcid(self, wcid: int) -> Optional[Weenie]:
        """The first weenie of this class id in the weenie tables (its
        file_id the table's), or None."""
    @overload
    def weenies(self, *, errors: Literal["strict", "skip"] = "strict",
                flat: Literal[True]) -> Iterator[dict[str, Any]]: ...
    @overload
    def weenies(self, *, errors: Literal["strict", "skip"] = "strict",
                flat: Literal[False] = False) -> Iterator[Weenie]:
        """Every weenie of every weenie table (the files whose type is Table,
        the spell table aside; a Table file that does not begin with its own
        id is of another kind and passed over), as weenie() gives them, table
        by table in index order and by key within a table. A weenie table
        that cannot be read or decoded, or that repeats an earlier entry's
        namespace and id, raises vandrel.Error naming it; with
        errors="skip" it is passed over and the rest is given. With flat=True
        each weenie is one flat dict, its properties as keys "int_19",
        "string_1", ... (what pd.DataFrame makes the wide table of)."""
    def landblock(self, lb: int, namespace: Optional[str] = None) -> Landblock:
        """A landblock's terrain: landblock, id, has_objects, terrain (words)
        and heights (bytes), each 9 rows of 9: heights[i][j] is the vertex i
        across and j upwards, as the heightmap report prints them. lb is the
        landblock number or any file id of it."""
    def objects(self, lb: int, namespace: Optional[str] = None) -> list[StaticObject]:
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

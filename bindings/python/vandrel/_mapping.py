"""The archive as a read-only mapping of file id to content, with the
zipfile habits: keys(), values(), items(), get(), namelist(), open(), beside the
Archive's own len(), `in` and []. Iterating over the archive itself gives
its entries (vandrel.Entry), as it always has; keys() gives their ids."""

from collections.abc import ItemsView, KeysView, ValuesView

from ._entry_file import EntryFile


def _ids(archive):
    """The ids of the entries lookups see: those of the namespace given at
    opening, in a VRA archive; all of them otherwise."""
    ns = archive.namespace if archive.kind == "VRA" else None
    return (e.file_id for e in archive if ns is None or e.namespace == ns)


def _count(archive):
    if archive.kind == "VRA" and archive.namespace is not None:
        return sum(1 for _ in _ids(archive))
    return len(archive)


class ArchiveKeys(KeysView):
    """The file ids of an archive, in index order."""

    def __len__(self):
        return _count(self._mapping)

    def __iter__(self):
        return _ids(self._mapping)


class ArchiveValues(ValuesView):
    """The contents of an archive, in index order."""

    def __len__(self):
        return _count(self._mapping)

    def __iter__(self):
        archive = self._mapping
        return (archive[i] for i in _ids(archive))


class ArchiveItems(ItemsView):
    """The (file id, content) pairs of an archive, in index order."""

    def __len__(self):
        return _count(self._mapping)

    def __iter__(self):
        archive = self._mapping
        return ((i, archive[i]) for i in _ids(archive))


def keys(self):
    """The file ids, in index order (of the namespace given at opening)."""
    return ArchiveKeys(self)


def values(self):
    """The contents, as archive[file_id] gives them, in index order."""
    return ArchiveValues(self)


def items(self):
    """(file id, content) pairs, in index order."""
    return ArchiveItems(self)


def namelist(self):
    """The file ids as a list, in index order, as keys() gives them."""
    return list(_ids(self))


def get(self, file_id, default=None):
    """The content of a file, or `default` when the archive lacks it."""
    try:
        return self[file_id]
    except KeyError:
        return default


def open_entry(self, file_id, namespace=None):
    """The content of a file as a read-only binary file object
    (vandrel.EntryFile): read(n), readinto, seek, tell, a context manager."""
    return EntryFile(self, file_id, namespace)


def add_to(archive_class):
    for name, function in (("keys", keys), ("values", values), ("items", items), ("get", get),
                           ("namelist", namelist), ("open", open_entry)):
        function.__name__ = function.__qualname__ = name
        setattr(archive_class, name, function)
    for view in (ArchiveKeys, ArchiveValues, ArchiveItems):
        view.__module__ = "vandrel"

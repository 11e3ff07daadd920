"""Archive.open(file_id): one entry as a read-only binary file object."""

import io


class EntryFile(io.BufferedIOBase):
    """An archive entry's content as a read-only, seekable binary file, as
    Archive.open() gives it: the content read() gives. An entry stored as is
    in a VRA archive is read by range from the archive, never held whole;
    another (a compressed entry, a DAT's chain of blocks) is read whole at
    the first read and served from memory. Reading after the archive is
    closed raises vandrel.ArgumentError."""

    def __init__(self, archive, file_id, namespace=None):
        self._reader = archive._entry(file_id, namespace)
        self._content = None
        self._pos = 0

    @property
    def name(self):
        """"{archive path}:{ID:08X}"."""
        return self._reader.name

    def readable(self):
        return True

    def seekable(self):
        return True

    def _whole(self):
        if self._content is None:
            self._content = self._reader.read_all()
        return self._content

    def _length(self):
        return self._reader.stored_size if self._reader.ranged else len(self._whole())

    def read(self, size=-1):
        if size == -1 and self._pos == 0 and self._content is None and not self._reader.ranged \
                and not self.closed:
            # All of it at once, as read() gives it: nothing is kept.
            content = self._reader.read_all()
            self._pos = len(content)
            return content
        self._checkClosed()
        left = max(0, self._length() - self._pos)
        size = left if size is None or size < 0 else min(size, left)
        if self._reader.ranged:
            data = self._reader.read_at(self._pos, size)
        else:
            data = self._whole()[self._pos:self._pos + size]
        self._pos += len(data)
        return data

    read1 = read

    def readinto(self, buffer):
        with memoryview(buffer) as view, view.cast("B") as out:
            data = self.read(len(out))
            out[:len(data)] = data
        return len(data)

    readinto1 = readinto

    def seek(self, offset, whence=io.SEEK_SET):
        self._checkClosed()
        if whence == io.SEEK_SET:
            start = 0
        elif whence == io.SEEK_CUR:
            start = self._pos
        elif whence == io.SEEK_END:
            start = self._length()
        else:
            raise ValueError(f"invalid whence ({whence}, should be 0, 1 or 2)")
        if start + offset < 0:
            raise ValueError(f"negative seek position {start + offset}")
        self._pos = start + offset
        return self._pos

    def tell(self):
        self._checkClosed()
        return self._pos

    def __repr__(self):
        return f"<vandrel.EntryFile {self.name!r}>"


EntryFile.__module__ = "vandrel"

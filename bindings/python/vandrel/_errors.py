"""The package's exceptions: vandrel.Error and its kinds. A FileError whose
cause is a system call's failure is also the built-in OSError subclass its
errno selects (FileNotFoundError, PermissionError, ...), as OSError(errno,
...) selects it, with errno, strerror and filename set; its message is the
library's, saying the cause once."""

import builtins
import os


class Error(Exception):
    """An archive could not be read, written or checked; the message is the
    text the command line reports."""


class FileError(Error, OSError):
    """An Error whose cause is the file system: a file that cannot be opened,
    read or written, or a path that names no archive. When a system call
    failed it is also the OSError subclass of its errno, and errno, strerror
    and filename tell it."""

    def __str__(self):
        message = self.__dict__.get("message")
        return message if message is not None else super().__str__()


class ArgumentError(Error, ValueError):
    """An Error in what was asked: a namespace the archive does not have or
    needs, a value out of range, an unknown name."""


class NotFoundError(Error, KeyError):
    """An Error (and a KeyError, as a mapping raises) for a file id the
    archive lacks."""

    def __str__(self):
        return Exception.__str__(self)


class OutOfMemoryError(Error, MemoryError):
    """An Error (and a MemoryError) for memory the work could not have: an
    entry's content too large to hold, its message naming the entry."""


for _cls in (Error, FileError, ArgumentError, NotFoundError, OutOfMemoryError):
    _cls.__module__ = "vandrel"

# FileError with each built-in subclass of OSError that an errno selects,
# named as the built-in one here (where pickling finds it).
_BY_BUILTIN = {}
for _builtin in (builtins.BlockingIOError, builtins.ChildProcessError, builtins.BrokenPipeError,
                 builtins.ConnectionAbortedError, builtins.ConnectionRefusedError,
                 builtins.ConnectionResetError, builtins.FileExistsError,
                 builtins.FileNotFoundError, builtins.InterruptedError,
                 builtins.IsADirectoryError, builtins.NotADirectoryError,
                 builtins.PermissionError, builtins.ProcessLookupError, builtins.TimeoutError):
    _BY_BUILTIN[_builtin] = globals()[_builtin.__name__] = type(
        _builtin.__name__, (FileError, _builtin),
        {"__doc__": f"A FileError that is also a {_builtin.__name__}.", "__module__": __name__})
del _cls, _builtin


def file_error(message, errno=None, filename=None):
    """The FileError of this message: with an errno, of the class the errno
    selects and with its strerror; filename, when given, set."""
    if errno:
        cls = _BY_BUILTIN.get(type(builtins.OSError(errno, "")), FileError)
        error = cls(errno, os.strerror(errno), filename)
    else:
        error = FileError(message)
        error.filename = filename
    error.message = message
    return error

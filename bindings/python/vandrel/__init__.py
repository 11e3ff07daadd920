"""The game's DAT archives and dravik's VRA archives: their entries, their
records and the whole-archive operations of the dravik libraries."""

from ._vandrel import *  # noqa: F401,F403
from ._vandrel import __version__  # noqa: F401
from . import _mapping, _tables, _vandrel
from ._entry_file import EntryFile  # noqa: F401

# The types read as the package's own, as their stubs declare them.
for _name in dir(_vandrel):
    _value = getattr(_vandrel, _name)
    if isinstance(_value, type) and not _name.startswith("_") and _value.__module__ != __name__:
        _value.__module__ = __name__
del _name, _value
_mapping.add_to(Archive)  # noqa: F405
_tables.add_to(Entry)  # noqa: F405

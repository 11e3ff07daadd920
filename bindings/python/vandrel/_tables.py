"""What table libraries such as pandas read without being told: an Entry is
a Sequence with _fields, as a named tuple is, so pd.DataFrame(archive) names
its columns by the fields (weenies(flat=True) gives the flat dicts of a wide
table). Nothing here imports pandas."""

from collections.abc import Sequence


def add_to(entry_class):
    Sequence.register(entry_class)

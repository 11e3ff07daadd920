"""What table libraries such as pandas read without being told: an Entry is
a Sequence with _fields, as a named tuple is, so pd.DataFrame(archive) names
its columns by the fields; weenies(flat=True) gives each weenie as one flat
dict. Nothing here imports pandas."""

from collections.abc import Sequence


def flat_weenie(weenie):
    """A weenie dict with its property bags spread into its own keys, each
    property named by its kind and key: "int_19", "string_1", "data_id_8"."""
    flat = {key: value for key, value in weenie.items() if key != "properties"}
    for kind, bag in weenie["properties"].items():
        for key, value in bag.items():
            flat[f"{kind}_{key}"] = value
    return flat


def add_to(archive_class, entry_class):
    Sequence.register(entry_class)
    nested = archive_class.weenies

    def weenies(self, *, errors="strict", flat=False):
        """Every weenie of every weenie table (the files whose type is Table,
        the spell table aside), as weenie() gives them, table by table in
        index order. A weenie table that cannot be read or decoded, or that
        repeats an earlier entry's id, raises vandrel.Error naming it; with
        errors="skip" it is passed over. With flat=True each weenie is one
        flat dict, its properties as keys "int_19", "string_1", ... (what
        pd.DataFrame makes the wide table of)."""
        walk = nested(self, errors=errors)
        return map(flat_weenie, walk) if flat else walk

    archive_class.weenies = weenies

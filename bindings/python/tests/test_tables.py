"""What pandas reads from the module without being told: entries with their
field names, weenies as one flat dict each. The module never imports pandas."""

import subprocess
import sys

import pytest
import vandrel


def test_the_module_never_imports_pandas(samples):
    script = (f"import sys, vandrel; a = vandrel.open({str(samples / 'portal.dat')!r}); "
              "list(a); list(a.weenies(flat=True)); a.spells(); print('pandas' in sys.modules)")
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True)
    assert done.stdout == "False\n"


def test_flat_weenies_spread_their_property_bags_into_keys(samples):
    with vandrel.open(samples / "portal.dat") as archive:
        pairs = list(zip(archive.weenies(), archive.weenies(flat=True), strict=True))
    assert pairs
    for nested, flat in pairs:
        spread = {f"{kind}_{key}": value for kind, bag in nested["properties"].items()
                  for key, value in bag.items()}
        assert flat == {**{k: v for k, v in nested.items() if k != "properties"}, **spread}
    assert pairs[0][1]["int_19"] == pairs[0][0]["properties"]["int"][19]


@pytest.mark.parametrize("name", ["cell.dat", "mixed.vra"])
def test_a_dataframe_of_entries_has_their_fields_as_columns(samples, name):
    pd = pytest.importorskip("pandas")
    with vandrel.open(samples / name) as archive:
        rows = [tuple(e) for e in archive]
        frame = pd.DataFrame(archive)
        assert list(frame.columns) == list(vandrel.Entry._fields)
        assert frame.equals(pd.DataFrame(rows, columns=vandrel.Entry._fields))
        some = pd.DataFrame(archive.entries(type=rows[-1][2]))
        assert list(some.columns) == list(vandrel.Entry._fields)
        assert list(some.file_id) == [r[1] for r in rows if r[2] == rows[-1][2]]


def test_a_dataframe_of_flat_weenies_is_the_wide_table(samples):
    pd = pytest.importorskip("pandas")
    with vandrel.open(samples / "portal.dat") as archive:
        frame = pd.DataFrame(archive.weenies(flat=True))
        weenies = list(archive.weenies())
    assert len(frame) == len(weenies)
    for row, weenie in zip(frame.itertuples(index=False), weenies):
        assert (row.wcid, row.name) == (weenie["wcid"], weenie["name"])
        values = weenie["properties"]["int"]
        assert row.int_19 == values[19] if 19 in values else pd.isna(row.int_19)

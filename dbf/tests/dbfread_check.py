#!/usr/bin/env python3
"""Reads a dBASE file with the dbfread module and compares it with a JSON
description: {"fields": [[name, type, length, decimals], ...],
"records": [[value, ...], ...], "deleted": [[value, ...], ...]}.
Texts are CP866 in the file; dates are "YYYY-MM-DD" in the JSON.
Exits 0 when they agree, 1 with the differences, 77 without dbfread."""
import datetime
import json
import sys

try:
    import dbfread
except ImportError:
    print("python module dbfread is not installed")
    sys.exit(77)


def same(got, want):
    if isinstance(got, datetime.date):
        return got.isoformat() == want
    if isinstance(got, bool) or isinstance(want, bool) or got is None or want is None:
        return got == want
    if isinstance(got, (int, float)) and isinstance(want, (int, float)):
        return abs(got - want) <= 1e-9 * max(1.0, abs(want))
    return got == want


def main():
    path, expected_path = sys.argv[1], sys.argv[2]
    with open(expected_path, encoding="utf-8") as f:
        expected = json.load(f)
    table = dbfread.DBF(path, encoding="cp866", ignore_missing_memofile=True, char_decode_errors="strict")
    problems = []
    fields = [[f.name, f.type, f.length, f.decimal_count] for f in table.fields]
    if fields != expected["fields"]:
        problems.append(f"fields {fields} != {expected['fields']}")
    for kind, rows in (("records", list(table.records)), ("deleted", list(table.deleted))):
        want_rows = expected[kind]
        if len(rows) != len(want_rows):
            problems.append(f"{kind}: {len(rows)} rows, expected {len(want_rows)}")
            continue
        for i, (row, want) in enumerate(zip(rows, want_rows)):
            got = list(row.values())
            for name, g, w in zip(row.keys(), got, want):
                if not same(g, w):
                    problems.append(f"{kind} {i} {name}: {g!r} != {w!r}")
    if table.header.numrecords != len(expected["records"]) + len(expected["deleted"]):
        problems.append(f"record count {table.header.numrecords}")
    for p in problems:
        print(p)
    sys.exit(1 if problems else 0)


main()

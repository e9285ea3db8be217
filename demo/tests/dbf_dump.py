"""Prints a dBASE table as dbfread reads it (CP866 texts): its fields, the
record count, then one line per record with the values separated by " | ".
Used by the demo's tests to read back the tables the macros write."""
import sys

from dbfread import DBF


def show(value):
    if value is None:
        return "-"
    if hasattr(value, "isoformat"):
        return value.isoformat()
    return str(value)


def main(path):
    table = DBF(path, encoding="cp866", char_decode_errors="strict")
    for f in table.fields:
        print("field %s %s %d %d" % (f.name, f.type, f.length, f.decimal_count))
    records = list(table)
    print("records %d" % len(records))
    for r in records:
        print(" | ".join(show(v) for v in r.values()))


if __name__ == "__main__":
    main(sys.argv[1])

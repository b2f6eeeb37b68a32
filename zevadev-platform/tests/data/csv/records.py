# Prints, for each (delimiter, file) pair of arguments, the file's records as Python's csv module
# reads them in its default dialect: one JSON array of arrays per line. Blank lines, which csv
# returns as empty lists, are left out.
import csv
import json
import sys

args = sys.argv[1:]
for delimiter, path in zip(args[0::2], args[1::2]):
    with open(path, newline="", encoding="utf-8") as f:
        rows = [row for row in csv.reader(f, delimiter=delimiter) if row]
    print(json.dumps(rows, ensure_ascii=True))

#!/usr/bin/env python3
"""Fails when C++ outside the store library holds SQL text that names a store table.

The store's tables are read from its migration scripts. A string literal (adjacent literals
joined) counts when it names a `local_` table, or names any store table beside an SQL keyword.
Tests, benchmarks and test servers may look at the store directly and are not checked; the query
compiler writes the record-table joins the store's own reads run and is not checked either.
"""

import pathlib
import re
import sys

ROOT = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
SKIPPED_TOP = {"zevadev-storage", "zevadev-query", "bench", "testing", "build", "docs"}
SKIPPED_PARTS = {"tests", "build"}
SQL_WORDS = re.compile(r"\b(SELECT|INSERT|UPDATE|DELETE|FROM|JOIN|INTO|WHERE)\b")
CREATE = re.compile(
    r"CREATE\s+(?:VIRTUAL\s+)?TABLE\s+(?:IF\s+NOT\s+EXISTS\s+)?[\"\[`]?(\w+)", re.IGNORECASE)
LITERAL = re.compile(
    r'R"(?P<delim>[^()\\\s]{0,16})\((?P<raw>.*?)\)(?P=delim)"'  # raw string
    r'|"(?P<text>(?:[^"\\\n]|\\.)*)"'                           # ordinary string
    r"|'(?:[^'\\\n]|\\.)+'"                                      # character literal
    r"|//[^\n]*"                                                 # line comment
    r"|/\*.*?\*/",                                               # block comment
    re.DOTALL)


def store_tables():
    names = set()
    for script in (ROOT / "zevadev-storage" / "migrations").rglob("*.sql"):
        names.update(m.group(1) for m in CREATE.finditer(script.read_text(errors="replace")))
    return names


def literal_groups(text):
    """(line, text) for each run of adjacent string literals."""
    group, start, end = [], 0, -1
    for m in LITERAL.finditer(text):
        body = m.group("raw") if m.group("raw") is not None else m.group("text")
        if body is None:  # a comment or a character literal ends a run
            if group:
                yield start, "".join(group)
            group = []
            continue
        if group and text[end:m.start()].strip() == "":
            group.append(body)
        else:
            if group:
                yield start, "".join(group)
            group, start = [body], text.count("\n", 0, m.start()) + 1
        end = m.end()
    if group:
        yield start, "".join(group)


def main():
    tables = store_tables()
    if not tables:
        print("no store tables found under zevadev-storage/migrations", file=sys.stderr)
        return 2
    word = re.compile(r"\b(" + "|".join(sorted(map(re.escape, tables))) + r")\b")
    faults = []
    for path in sorted(ROOT.rglob("*")):
        if path.suffix not in {".cpp", ".hpp", ".h", ".cc"} or not path.is_file():
            continue
        parts = path.relative_to(ROOT).parts
        if parts[0] in SKIPPED_TOP or parts[0].startswith(".") or SKIPPED_PARTS & set(parts):
            continue
        for line, body in literal_groups(path.read_text(errors="replace")):
            named = set(word.findall(body))
            if any(n.startswith("local_") for n in named) or (named and SQL_WORDS.search(body)):
                faults.append(f"{path.relative_to(ROOT)}:{line}: {', '.join(sorted(named))}")
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} SQL text(s) outside zevadev-storage name store tables; "
              "move them into a store read or command.", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

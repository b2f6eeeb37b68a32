"""Reads every JSON document named on the command line with Python's json module, keeping
number texts and member order, and prints one line per document: its name, a tab, and either
ERR or its canonical form (a tagged array tree dumped with ASCII escapes).

With --strings first, prints instead every key and string of each document in document order,
each written by json.dumps without ASCII escapes, joined by commas inside brackets: the writer's
string escapes are compared with these."""
import json
import sys


def refuse_constant(name):
    raise ValueError("constant " + name)


def pairs(items):
    return ("obj", items)


class Number(str):
    pass


def to_tree(v):
    # Numbers arrive as ("num", text) markers from the parse hooks.
    if isinstance(v, Number):
        return ["num", str(v)]
    if v is None:
        return ["null"]
    if v is True or v is False:
        return ["bool", v]
    if isinstance(v, tuple):
        return ["obj", [[k, to_tree(x)] for k, x in v[1]]]
    if isinstance(v, list):
        return ["arr", [to_tree(x) for x in v]]
    return ["str", v]


def strings(v, out):
    if isinstance(v, tuple):
        for k, x in v[1]:
            out.append(k)
            strings(x, out)
    elif isinstance(v, list):
        for x in v:
            strings(x, out)
    elif isinstance(v, str) and not isinstance(v, Number):
        out.append(v)
    return out


sys.setrecursionlimit(10000)
sys.stdout.reconfigure(encoding="utf-8", newline="\n")
args = sys.argv[1:]
string_mode = bool(args) and args[0] == "--strings"
if string_mode:
    args = args[1:]
for path in args:
    name = path.rsplit("/", 1)[-1]
    try:
        with open(path, "rb") as f:
            text = f.read().decode("utf-8")  # strict: invalid UTF-8 is a refusal
        value = json.loads(text, object_pairs_hook=pairs, parse_float=Number, parse_int=Number,
                           parse_constant=refuse_constant)
        if string_mode:
            out = "[" + ",".join(json.dumps(x, ensure_ascii=False) for x in strings(value, [])) + "]"
        else:
            out = json.dumps(to_tree(value), ensure_ascii=True, separators=(",", ":"))
    except (ValueError, UnicodeDecodeError, RecursionError):
        out = "ERR"
    print(name + "\t" + out)

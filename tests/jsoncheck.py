# Checks tarvo's -j output against `exiftool -j -n` for the same files.
#
# Usage: python3 jsoncheck.py TARVO_OUTPUT EXIFTOOL_OUTPUT
# Both files hold JSON arrays. tarvo's must parse strictly (only the
# JSON grammar, valid UTF-8); every key tarvo prints for a file must be
# printed by ExifTool with the same value: text equal, numbers equal
# within one unit of the last digit ExifTool prints, lists item by item.
# Where tarvo prints U+FFFD for a byte that is not valid UTF-8, ExifTool
# prints "?" (or, with -b, the whole text as "base64:...", where each such
# byte then stands for U+FFFD). Prints one line per difference and exits 1
# when there is one.
import base64
import json
import sys
from decimal import Decimal


def strict_load(raw):
    text = raw.decode("utf-8")   # raises on invalid UTF-8

    def no_constant(name):
        raise ValueError("not JSON: " + name)

    return json.loads(text, parse_float=Decimal, parse_int=Decimal, parse_constant=no_constant)


def repair(data):
    out = []
    i = 0
    while i < len(data):
        for n in (1, 2, 3, 4):
            try:
                out.append(data[i:i + n].decode("utf-8"))
                i += n
                break
            except UnicodeDecodeError:
                continue
        else:
            out.append("\ufffd")
            i += 1
    return "".join(out)


def same(mine, theirs):
    if isinstance(theirs, str) and theirs.startswith("base64:"):
        theirs = repair(base64.b64decode(theirs[7:]))
    if isinstance(mine, str) and isinstance(theirs, str) and "\ufffd" in mine:
        return mine == theirs or mine.replace("\ufffd", "?") == theirs
    if isinstance(mine, bool) or isinstance(theirs, bool):
        return mine is theirs
    if isinstance(mine, Decimal) and isinstance(theirs, Decimal):
        unit = Decimal(1).scaleb(theirs.as_tuple().exponent)
        return abs(mine - theirs) <= unit
    if isinstance(mine, list) and isinstance(theirs, list):
        return len(mine) == len(theirs) and all(same(a, b) for a, b in zip(mine, theirs))
    return type(mine) is type(theirs) and mine == theirs


def main():
    with open(sys.argv[1], "rb") as f:
        mine = strict_load(f.read())
    with open(sys.argv[2], "rb") as f:
        theirs = json.loads(f.read().decode("utf-8"), parse_float=Decimal, parse_int=Decimal)
    by_name = {o["SourceFile"]: o for o in theirs}
    bad = 0
    for obj in mine:
        name = obj.get("SourceFile")
        if "Error" in obj:
            continue
        other = by_name.get(name)
        if other is None:
            print("%s: not read by exiftool" % name)
            bad += 1
            continue
        for key, value in obj.items():
            if key == "SourceFile":
                continue
            if key not in other:
                print("%s: %s = %r, exiftool has none" % (name, key, value))
                bad += 1
            elif not same(value, other[key]):
                print("%s: %s = %r, exiftool %r" % (name, key, value, other[key]))
                bad += 1
    sys.exit(1 if bad else 0)


main()

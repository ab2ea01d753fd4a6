#!/usr/bin/env python3
"""Writes resources/chinesevariants.txt, the one-to-one character tables that fold
a search text into its simplified and its traditional form.

Made from the character dictionaries of Debian's opencc and libopencc-data
(Apache-2.0): `opencc_dict -i /usr/share/opencc/STCharacters.ocd2 -o st.txt -f ocd2
-t text`, the same for TSCharacters.ocd2, then `make-chinese-variants.py st.txt ts.txt
> resources/chinesevariants.txt`. Only characters of one UTF-16 code unit are kept,
and of several forms the first.
"""
import sys


def pairs(path):
    table = {}
    with open(path, encoding="utf-8") as text:
        for line in text:
            key, _, values = line.rstrip("\n").partition("\t")
            value = values.split(" ")[0] if values else ""
            if len(key) == 1 and len(value) == 1 and key != value and ord(key) < 0x10000 and ord(value) < 0x10000:
                table.setdefault(key, value)
    return sorted(table.items())


def main():
    simplified_to_traditional = pairs(sys.argv[1])
    traditional_to_simplified = pairs(sys.argv[2])
    print("# Chinese character variants, one pair a line (key, then its other form), sorted")
    print("# by key; made by scripts/make-chinese-variants.py from OpenCC's tables (Apache-2.0).")
    for name, table in (("SimplifiedToTraditional", simplified_to_traditional),
                        ("TraditionalToSimplified", traditional_to_simplified)):
        print("[%s]" % name)
        for key, value in table:
            print(key + value)


main()

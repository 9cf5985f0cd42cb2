#!/usr/bin/python3
"""Copies a font's GPOS pair kerning between the printable ASCII characters into a legacy 'kern' table
(format 0), which is the only kerning the framework's FreeType typefaces read.

Usage (Debian's python3-fonttools): scripts/add-kern-table.py IN.ttf OUT.ttf
"""
import sys
from fontTools.ttLib import TTFont, newTable
from fontTools.ttLib.tables._k_e_r_n import KernTable_format_0

def pair_value(subtable, left, right):
    """The first glyph's x advance adjustment for (left, right) in one PairPos subtable, or None."""
    if left not in subtable.Coverage.glyphs:
        return None
    if subtable.Format == 1:
        index = subtable.Coverage.glyphs.index(left)
        for record in subtable.PairSet[index].PairValueRecord:
            if record.SecondGlyph == right:
                v = record.Value1
                return getattr(v, "XAdvance", 0) if v is not None else 0
        return None
    class1 = subtable.ClassDef1.classDefs.get(left, 0)
    class2 = subtable.ClassDef2.classDefs.get(right, 0)
    v = subtable.Class1Record[class1].Class2Record[class2].Value1
    return getattr(v, "XAdvance", 0) if v is not None else 0

def kerning(font, glyphs):
    gpos = font["GPOS"].table
    lookups = set()
    for record in gpos.FeatureList.FeatureRecord:
        if record.FeatureTag == "kern":
            lookups.update(record.Feature.LookupListIndex)
    pairs = {}
    for index in sorted(lookups):
        lookup = gpos.LookupList.Lookup[index]
        subtables = lookup.SubTable
        if lookup.LookupType == 9:
            subtables = [s.ExtSubTable for s in subtables]
        elif lookup.LookupType != 2:
            continue
        for left in glyphs:
            for right in glyphs:
                for subtable in subtables:
                    value = pair_value(subtable, left, right)
                    if value is not None:
                        # Within a lookup the first subtable that holds the pair applies; lookups add up.
                        if value:
                            pairs[(left, right)] = pairs.get((left, right), 0) + value
                        break
    return {k: v for k, v in pairs.items() if v}

def main(src, dst, characters):
    font = TTFont(src)
    cmap = font.getBestCmap()
    glyphs = sorted({cmap[ord(c)] for c in characters if ord(c) in cmap}, key=font.getGlyphID)
    pairs = kerning(font, glyphs)
    table = KernTable_format_0()
    table.version, table.format, table.coverage, table.tupleIndex = 0, 0, 1, 0
    table.kernTable = pairs
    kern = newTable("kern")
    kern.version = 0
    kern.kernTables = [table]
    font["kern"] = kern
    font.save(dst)
    print("%s: %d pairs" % (dst, len(pairs)))

if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2], "".join(chr(c) for c in range(0x20, 0x7F)))

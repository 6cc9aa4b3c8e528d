#!/usr/bin/env python3
"""Builds the four Expletus Sans TrueType faces from the fontsource woff subsets.

Each face merges the latin and latin-ext subsets into one font, so that umlauts, the sharp s and
the names of the residents' streets all come from one file.
"""
import sys
from pathlib import Path

from fontTools.merge import Merger
from fontTools.ttLib import TTFont

STYLES = {
    "Regular": ("400", "normal"),
    "Bold": ("700", "normal"),
    "Italic": ("400", "italic"),
    "BoldItalic": ("700", "italic"),
}


def to_ttf(woff: Path, out: Path) -> None:
    font = TTFont(str(woff))
    font.flavor = None
    font.save(str(out))


def build(src: Path, dest: Path, work: Path) -> None:
    dest.mkdir(parents=True, exist_ok=True)
    work.mkdir(parents=True, exist_ok=True)
    for style, (weight, slant) in STYLES.items():
        parts = []
        for subset in ("latin", "latin-ext"):
            woff = src / f"expletus-sans-{subset}-{weight}-{slant}.woff"
            ttf = work / f"{subset}-{weight}-{slant}.ttf"
            to_ttf(woff, ttf)
            parts.append(str(ttf))
        merged = Merger().merge(parts)
        # The merger keeps the first font's names; they already name the family and style.
        out = dest / f"ExpletusSans-{style}.ttf"
        tmp = out.with_suffix(".tmp")
        merged.save(str(tmp))
        tmp.replace(out)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit("usage: make_fonts.py WOFF_DIR DEST_DIR WORK_DIR")
    build(Path(sys.argv[1]), Path(sys.argv[2]), Path(sys.argv[3]))

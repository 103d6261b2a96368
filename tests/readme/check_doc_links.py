#!/usr/bin/env python3
"""Checks that every relative link in ROOT/README.md, the README.md of each folder of ROOT and
ROOT/docs/*.md leads somewhere: to a file or folder that exists and, with a #fragment, to a heading
of that page (its anchor made as GitHub makes it). Links in code (fenced blocks and `spans`) are text, not links. Usage: check_doc_links.py
ROOT"""
import functools
import re
import sys
from pathlib import Path

LINK = re.compile(r'!?\[(?:[^\]\\]|\\.)*\]\(([^()\s]*)(?:\s+"[^"]*")?\)')
HEADING = re.compile(r'^#{1,6}\s+(.*?)\s*#*\s*$')


def outside_fences(path):
    """The page's lines, numbered, outside fenced code blocks."""
    fence = None
    for number, line in enumerate(path.read_text(encoding='utf-8').splitlines(), 1):
        opening = re.match(r'^\s*(`{3,}|~{3,})', line)
        if fence:
            if opening and opening.group(1)[0] == fence[0] and len(opening.group(1)) >= len(fence):
                fence = None
        elif opening:
            fence = opening.group(1)
        else:
            yield number, line


def anchor(heading):
    """The anchor GitHub gives a heading: its text lower-cased, without links' targets, code marks
    or punctuation, spaces turned into hyphens."""
    text = re.sub(r'\[([^\]]*)\]\([^)]*\)', r'\1', heading).lower()
    text = re.sub(r'[^\w\- ]', '', text)
    return text.replace(' ', '-')


@functools.cache
def anchors(path):
    """Every heading's anchor in the page; a repeated one gets -1, -2, ... as on GitHub."""
    seen, found = {}, set()
    for _, line in outside_fences(path):
        m = HEADING.match(line)
        if m:
            base = anchor(m.group(1))
            count = seen.get(base, 0)
            seen[base] = count + 1
            found.add(base if count == 0 else f'{base}-{count}')
    return found


def main():
    root = Path(sys.argv[1]).resolve()
    pages = [root / 'README.md'] + sorted(root.glob('*/README.md')) + sorted(
        (root / 'docs').glob('*.md'))
    faults, links = [], 0
    for page in pages:
        if not page.exists():
            faults.append(f'{page.relative_to(root)} is missing')
            continue
        for number, line in outside_fences(page):
            # A link in a code span is text.
            line = re.sub(r'(`+).+?\1', lambda m: ' ' * len(m.group(0)), line)
            for m in LINK.finditer(line):
                target = m.group(1)
                if not target or re.match(r'^[a-z][a-z0-9+.-]*:', target, re.I):
                    continue  # a web address or a mail address: not this tree's
                links += 1
                where = f'{page.relative_to(root)}:{number}: {target}'
                path_part, _, fragment = target.partition('#')
                linked = (page.parent / path_part).resolve() if path_part else page
                if not linked.exists():
                    faults.append(f'{where}: no such file')
                elif fragment and linked.suffix != '.md':
                    faults.append(f'{where}: {linked.name} has no headings to point at')
                elif fragment and fragment not in anchors(linked):
                    faults.append(f'{where}: no heading with that anchor')
    for fault in faults:
        print(fault)
    if faults:
        print(f'{len(faults)} broken link(s)')
        return 1
    print(f'{links} links in {len(pages)} pages, each to an existing file and heading')
    return 0


if __name__ == '__main__':
    sys.exit(main())

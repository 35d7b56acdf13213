#!/usr/bin/env python3
"""Flattens cmark-gfm's XML of markdown files into the block / span listing that the markdown
tests print for the library's own parse, so that the two can be compared line by line.

Usage: markdown_cmark_flatten.py FILE...   (prints "=== FILE" before each listing)

Listing: one "block KIND [extra]" line per block, one "unit" line per list item, table cell or
the block's own content, and one "span STYLE TARGET TEXT" line per run of text with the same
style and target (TARGET "-" when none; TEXT with backslash, LF and TAB escaped)."""
import subprocess
import sys
import xml.etree.ElementTree as ET

NS = "{http://commonmark.org/xml/1.0}"
STRONG, EMPHASIS, CODE, LINK, STRIKE, IMAGE = 1, 2, 4, 8, 16, 32


def esc(text):
    return text.replace("\\", "\\\\").replace("\n", "\\n").replace("\t", "\\t")


def inline(node, style, target, out):
    tag = node.tag.replace(NS, "")
    if tag == "text":
        out.append((node.text or "", style, target))
    elif tag == "code":
        out.append((node.text or "", style | CODE, target))
    elif tag in ("softbreak", "linebreak"):
        out.append(("\n", style, target))
    else:
        bits = {"strong": STRONG, "emph": EMPHASIS, "strikethrough": STRIKE}.get(tag, 0)
        if tag == "link":
            bits, target = LINK, node.get("destination")
        for child in node:
            inline(child, style | bits, target, out)


def unit(nodes):
    spans = []
    for n in nodes:
        inline(n, 0, None, spans)
    merged = []
    for text, style, target in spans:
        if merged and merged[-1][1] == style and merged[-1][2] == target:
            merged[-1] = (merged[-1][0] + text, style, target)
        else:
            merged.append((text, style, target))
    lines = ["unit"]
    for text, style, target in merged:
        if text:
            lines.append("span %d %s %s" % (style, target if target is not None else "-", esc(text)))
    return lines


def block(node):
    tag = node.tag.replace(NS, "")
    if tag == "paragraph":
        return ["block paragraph"] + unit(list(node))
    if tag == "heading":
        return ["block heading %s" % node.get("level")] + unit(list(node))
    if tag == "code_block":
        text = node.text or ""
        if text.endswith("\n"):
            text = text[:-1]
        return ["block code", "unit"] + (["span 0 - %s" % esc(text)] if text else [])
    if tag == "thematic_break":
        return ["block rule"]
    if tag == "list":
        if node.get("type") == "ordered":
            lines = ["block ordered %s" % node.get("start", "1")]
        else:
            lines = ["block bullet"]
        for item in node:
            paragraphs = [p for p in item if p.tag == NS + "paragraph"]
            lines += unit([c for p in paragraphs for c in p])
        return lines
    if tag == "table":
        rows = list(node)
        header = list(rows[0])
        aligns = "".join({"center": "c", "right": "r"}.get(c.get("align"), "d") for c in header)
        lines = ["block table %d %s" % (len(header), aligns)]
        for row in rows:
            for cell in row:
                lines += unit(list(cell))
        return lines
    return ["block other %s" % tag]


def main():
    for path in sys.argv[1:]:
        xml = subprocess.run(
            ["cmark-gfm", "-e", "table", "-e", "strikethrough", "-e", "autolink", "--to", "xml", path],
            check=True, capture_output=True).stdout
        root = ET.fromstring(xml)
        print("=== %s" % path)
        for child in root:
            print("\n".join(block(child)))


main()

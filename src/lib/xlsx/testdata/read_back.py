#!/usr/bin/env python3
"""Prints, as JSON, what openpyxl reads from the workbooks named on the command line, for the tests that
check files this library saved: each cell's value and formula, font, number format and fill, the cached
results, merged ranges, hyperlinks, conditional formats, validations, auto-filters, and (from the package
itself) the defined names and the rich text items with their runs."""
import datetime
import json
import sys
import xml.etree.ElementTree as ET
import zipfile

import openpyxl

M = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"


def text(v):
    if isinstance(v, (datetime.datetime, datetime.date)):
        return "date:" + v.isoformat()
    return None if v is None else str(v)


def rich_items(path):
    out = []
    with zipfile.ZipFile(path) as z:
        for name in z.namelist():
            if not (name.endswith("sharedStrings.xml") or "/worksheets/sheet" in name):
                continue
            root = ET.fromstring(z.read(name))
            for item in list(root.iter(M + "si")) + list(root.iter(M + "is")):
                runs = item.findall(M + "r")
                if not runs:
                    continue
                out.append({
                    "runs": [[r.findtext(M + "t") or "", r.find(M + "rPr/" + M + "b") is not None] for r in runs],
                    "phonetic": item.find(M + "rPh") is not None,
                })
    return out


def names(path):
    with zipfile.ZipFile(path) as z:
        root = ET.fromstring(z.read("xl/workbook.xml"))
    return {n.get("name"): n.text for n in root.iter(M + "definedName")}


def read(path):
    wb = openpyxl.load_workbook(path)
    cached = openpyxl.load_workbook(path, data_only=True)
    book = {"cells": {}, "cached": {}, "merges": {}, "links": {}, "cf": {}, "dv": {}, "filter": {},
            "names": names(path), "rich": rich_items(path)}
    for ws in wb.worksheets:
        for row in ws.iter_rows():
            for c in row:
                if c.value is None:
                    continue
                key = f"{ws.title}!{c.coordinate}"
                fill = c.fill.fgColor.rgb if c.fill and c.fill.fill_type == "solid" else None
                book["cells"][key] = {"v": text(c.value), "bold": bool(c.font.b), "fmt": c.number_format,
                                      "fill": fill if isinstance(fill, str) else None}
                if c.data_type == "f":
                    book["cached"][key] = text(cached[ws.title][c.coordinate].value)
                if c.comment is not None:
                    book.setdefault("comments", {})[key] = c.comment.text
                if c.hyperlink is not None:
                    h = c.hyperlink
                    book["links"][key] = h.target if h.target else "#" + (h.location or "")
        book["merges"][ws.title] = sorted(str(r) for r in ws.merged_cells.ranges)
        book["cf"][ws.title] = {str(cf.sqref): [f for rule in cf.rules for f in rule.formula]
                                for cf in ws.conditional_formatting}
        book["dv"][ws.title] = sorted(str(dv.sqref) for dv in ws.data_validations.dataValidation)
        book["filter"][ws.title] = ws.auto_filter.ref
        for t in ws.tables.values():
            book.setdefault("tables", {})[t.displayName] = [t.ref, [c.name for c in t.tableColumns]]
    return book


print(json.dumps({p: read(p) for p in sys.argv[1:]}))

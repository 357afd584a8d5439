#!/usr/bin/python3
"""Prints, as JSON, what openpyxl reads from the workbooks named on the command line about the references
that follow moved rows and columns outside the cells: each chart's title, series names, categories and
values (the references, and the values cached with them), each pivot table's source range, place, cache
fields, fields on rows and values and first cached record, each sheet's page breaks, its pane (frozen split
and top-left cell) and where its charts and pictures are anchored."""
import json
import sys

import openpyxl
import openpyxl.reader.drawings
from openpyxl.chart import BarChart

read_chart = openpyxl.reader.drawings.read_chart


def read_chart_or_empty(chartspace):
    """A chart whose every series lost its cells has no plot left (LibreOffice writes it so), which openpyxl
    cannot read: it is read as a chart without series."""
    if not chartspace.chart.plotArea._charts:
        return BarChart()
    return read_chart(chartspace)


openpyxl.reader.drawings.read_chart = read_chart_or_empty


def ref(source):
    """The reference of a chart data source or text, or None."""
    if source is None:
        return None
    for kind in ("numRef", "strRef", "multiLvlStrRef"):
        r = getattr(source, kind, None)
        if r is not None:
            return r.f
    return None


def cached(source):
    """The cached values by their place (None where the cache has no point), or None without a cache."""
    if source is None:
        return None
    for kind, cache in (("numRef", "numCache"), ("strRef", "strCache")):
        r = getattr(source, kind, None)
        c = getattr(r, cache, None) if r is not None else None
        if c is not None:
            values = [None] * (c.ptCount or 0)
            for p in c.pt:
                if 0 <= p.idx < len(values):
                    values[p.idx] = p.v
            return values
    return None


def item(value):
    """A shared or recorded value: its text or number, None when missing."""
    return getattr(value, "v", None)


def record(cache, r):
    """A cached record's values, shared items looked up."""
    out = []
    for field, value in zip(cache.cacheFields, r._fields):
        if type(value).__name__ == "Index":
            value = field.sharedItems._fields[value.v]
        out.append(item(value))
    return out


def pivot(ws, p):
    src = p.cache.cacheSource.worksheetSource
    names = [f.name for f in p.cache.cacheFields]
    records = p.cache.records.r if p.cache.records is not None else []
    return {"sheet": ws.title, "source": "%s!%s" % (src.sheet, src.ref), "location": p.location.ref,
            "fields": names, "pivot_fields": len(p.pivotFields),
            "rows": [names[f.x] if f.x >= 0 else f.x for f in p.rowFields],
            "data": [names[f.fld] for f in p.dataFields],
            "record": record(p.cache, records[0]) if records else None}


def anchor(kind, name, a):
    """Where a chart or picture is anchored: the kind of anchor and its corners (column, row from 0)."""
    corner = lambda m: [m.col, m.row] if m is not None else None
    return {"kind": kind, "name": name, "anchor": type(a).__name__, "edit": getattr(a, "editAs", None),
            "from": corner(getattr(a, "_from", None)), "to": corner(getattr(a, "to", None))}


def book(path):
    wb = openpyxl.load_workbook(path)
    out = {"charts": [], "pivots": [], "breaks": {}, "panes": {}, "anchors": {}}
    for ws in wb.worksheets:
        for chart in ws._charts:
            title = chart.title.tx if chart.title is not None else None
            out["charts"].append({
                "sheet": ws.title,
                "title": ref(title),
                "series": [{"tx": ref(s.tx), "cat": ref(s.cat), "val": ref(s.val), "vals": cached(s.val),
                            "cats": cached(s.cat)} for s in chart.series],
            })
        for p in ws._pivots:
            out["pivots"].append(pivot(ws, p))
        anchors = [anchor("chart", None, c.anchor) for c in ws._charts]
        anchors += [anchor("image", "%dx%d" % (i.width, i.height), i.anchor) for i in ws._images]
        if anchors:
            out["anchors"][ws.title] = anchors
        rows = [b.id for b in ws.row_breaks.brk]
        cols = [b.id for b in ws.col_breaks.brk]
        if rows or cols:
            out["breaks"][ws.title] = {"rows": rows, "cols": cols}
        view = ws.sheet_view
        if view.pane is not None or view.topLeftCell:
            pane = view.pane
            out["panes"][ws.title] = {
                "freeze": ws.freeze_panes,
                "top_left": pane.topLeftCell if pane is not None else None,
                "view_top_left": view.topLeftCell,
            }
    return out


print(json.dumps({p: book(p) for p in sys.argv[1:]}))

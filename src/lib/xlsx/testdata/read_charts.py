#!/usr/bin/python3
"""Prints, as JSON, what openpyxl reads from the workbooks named on the command line about the references
that follow moved rows and columns outside the cells: each chart's title, series names, categories and
values (the references, and the values cached with them), each pivot table's source range and place, each
sheet's page breaks and its pane (frozen split and top-left cell)."""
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


def book(path):
    wb = openpyxl.load_workbook(path)
    out = {"charts": [], "pivots": [], "breaks": {}, "panes": {}}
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
            src = p.cache.cacheSource.worksheetSource
            out["pivots"].append({"sheet": ws.title, "source": "%s!%s" % (src.sheet, src.ref),
                                  "location": p.location.ref})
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

#!/usr/bin/python3
"""Writes the workbooks with charts, for the tests of rows and columns moved under charts:

openpyxl_chart.xlsx      made by openpyxl. Sheet Data: a header row (Month, Units, Price, Cost, Sales), five
                         months in rows 2-6 and the chart title's text in A8; a bar chart on Data plotting
                         Data!$E$2:$E$6 over the months, its series named by Data!$E$1 and its title taken
                         from Data!$A$8; a line chart on sheet Report plotting 'Data'!$B$2:$B$6 named by
                         'Data'!$B$1. Data has a page break below row 4 and right of column C, and its panes
                         are frozen at B2. Two pictures on Data that move and size with their cells: a
                         40x30 one from G18 to I22, a 20x10 one inside row 10 (B10:C10).
libreoffice_chart.xlsx   openpyxl_chart.xlsx opened by LibreOffice (through its UNO interface), given a
                         pivot table on sheet Pivot over Data!A1:E6 (sum of Sales by Month), and saved by it,
                         so every part, the charts included, is written LibreOffice's way (it keeps no chart title taken
                         from a cell, and a hidden document keeps no frozen panes).

Needs python3-openpyxl, python3-pil, python3-uno and libreoffice-calc-nogui. Run from anywhere:
/usr/bin/python3 make_charts.py. read_charts.py reads both back, as the tests do."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import openpyxl
import PIL.Image
from openpyxl.chart import BarChart, LineChart, Reference, Series
from openpyxl.chart.series import SeriesLabel
from openpyxl.chart.data_source import StrRef
from openpyxl.chart.text import Text
from openpyxl.chart.title import Title
from openpyxl.drawing.image import Image
from openpyxl.drawing.spreadsheet_drawing import AnchorMarker, TwoCellAnchor
from openpyxl.worksheet.pagebreak import Break

HERE = os.path.dirname(os.path.abspath(__file__))
MONTHS = [("Jan", 1, 10, 4, 100), ("Feb", 2, 11, 5, 200), ("Mar", 3, 12, 6, 300), ("Apr", 4, 13, 7, 400),
          ("May", 5, 14, 8, 500)]


def openpyxl_book(path):
    wb = openpyxl.Workbook()
    data = wb.active
    data.title = "Data"
    data.append(["Month", "Units", "Price", "Cost", "Sales"])
    for row in MONTHS:
        data.append(list(row))
    data["A8"] = "Sales by month"
    bar = BarChart()
    s = Series(Reference(data, min_col=5, min_row=2, max_row=6))
    s.tx = SeriesLabel(strRef=StrRef("Data!$E$1"))
    bar.series.append(s)
    bar.set_categories(Reference(data, min_col=1, min_row=2, max_row=6))
    bar.title = Title(tx=Text(strRef=StrRef("Data!$A$8")))
    data.add_chart(bar, "G2")
    for size, (c0, r0, c1, r1), offsets in (((40, 30), (6, 17, 8, 21), (0, 0, 0, 0)),
                                            ((20, 10), (1, 9, 2, 9), (0, 20000, 300000, 120000))):
        png = os.path.join(os.path.dirname(path), "picture%dx%d.png" % size)
        PIL.Image.new("RGB", size, (200, 30, 30)).save(png)
        picture = Image(png)
        picture.anchor = TwoCellAnchor(editAs="twoCell",
                                       _from=AnchorMarker(col=c0, colOff=offsets[0], row=r0, rowOff=offsets[1]),
                                       to=AnchorMarker(col=c1, colOff=offsets[2], row=r1, rowOff=offsets[3]))
        data.add_image(picture)
    report = wb.create_sheet("Report")
    report["A1"] = "Units per month"
    line = LineChart()
    s = Series(Reference(data, min_col=2, min_row=2, max_row=6))
    s.tx = SeriesLabel(strRef=StrRef("'Data'!$B$1"))
    line.series.append(s)
    line.set_categories(Reference(data, min_col=1, min_row=2, max_row=6))
    report.add_chart(line, "A3")
    data.row_breaks.append(Break(id=4))
    data.col_breaks.append(Break(id=3))
    data.freeze_panes = "B2"
    wb.create_sheet("Pivot")
    wb.save(path)


def libreoffice_book(profile, src, dst):
    """src opened by LibreOffice, given a pivot table on sheet Pivot and stored as dst."""
    import uno
    from com.sun.star.beans import PropertyValue
    from com.sun.star.table import CellAddress, CellRangeAddress
    pipe = "kvchart%d" % os.getpid()
    proc = subprocess.Popen(["soffice", "-env:UserInstallation=file://" + profile, "--headless", "--invisible",
                             "--accept=pipe,name=%s;urp;" % pipe], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        resolver = uno.getComponentContext().ServiceManager.createInstanceWithContext(
            "com.sun.star.bridge.UnoUrlResolver", uno.getComponentContext())
        for _ in range(120):
            try:
                ctx = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
                break
            except Exception:
                time.sleep(0.5)
        desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)

        def prop(name, value):
            p = PropertyValue()
            p.Name, p.Value = name, value
            return p
        doc = desktop.loadComponentFromURL(uno.systemPathToFileUrl(src), "_blank", 0, (prop("Hidden", True),))
        sheets = doc.Sheets
        names = list(sheets.ElementNames)
        pivots = sheets.getByName("Pivot").DataPilotTables
        desc = pivots.createDataPilotDescriptor()
        source = CellRangeAddress()
        source.Sheet, source.StartColumn, source.StartRow, source.EndColumn, source.EndRow = names.index("Data"), 0, 0, 4, 5
        desc.SourceRange = source
        fields = desc.DataPilotFields
        fields.getByIndex(0).Orientation = uno.Enum("com.sun.star.sheet.DataPilotFieldOrientation", "ROW")
        sales = fields.getByIndex(4)
        sales.Orientation = uno.Enum("com.sun.star.sheet.DataPilotFieldOrientation", "DATA")
        sales.Function = uno.Enum("com.sun.star.sheet.GeneralFunction", "SUM")
        at = CellAddress()
        at.Sheet, at.Column, at.Row = names.index("Pivot"), 0, 0
        pivots.insertNewByName("SalesPivot", at, desc)
        doc.storeToURL(uno.systemPathToFileUrl(dst), (prop("FilterName", "Calc MS Excel 2007 XML"),))
        doc.close(True)
        try:
            desktop.terminate()
        except Exception:
            pass
    finally:
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()


def main():
    work = tempfile.mkdtemp(prefix="kvchart")
    try:
        src = os.path.join(work, "openpyxl_chart.xlsx")
        openpyxl_book(src)
        dst = os.path.join(work, "libreoffice_chart.xlsx")
        libreoffice_book(os.path.join(work, "profile"), src, dst)
        shutil.copy(src, HERE)
        shutil.copy(dst, HERE)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    out = subprocess.run([sys.executable, os.path.join(HERE, "read_charts.py"),
                          os.path.join(HERE, "openpyxl_chart.xlsx"), os.path.join(HERE, "libreoffice_chart.xlsx")],
                         check=True, capture_output=True, text=True).stdout
    print(json.dumps(json.loads(out), indent=1))


if __name__ == "__main__":
    main()

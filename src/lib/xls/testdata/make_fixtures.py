#!/usr/bin/python3
"""Makes the legacy workbooks the .xls reader is tested on: openpyxl writes .xlsx workbooks, LibreOffice
converts them to .xls (BIFF8, and an encrypted copy through its UNO interface), Gnumeric writes a BIFF5
copy, and xlrd reads every converted file back so that the cell values the tests expect are checked
against a third reader.

Needs Debian's python3-openpyxl, python3-xlrd, python3-uno, libreoffice-calc-nogui and gnumeric.
Run from anywhere: /usr/bin/python3 make_fixtures.py"""
import datetime
import os
import shutil
import subprocess
import sys
import tempfile
import time

import openpyxl
import xlrd
from openpyxl.utils.datetime import CALENDAR_MAC_1904

HERE = os.path.dirname(os.path.abspath(__file__))
LONG_LATIN = "x" * 9000           # longer than one SST record: continues in CONTINUE records
LONG_CYRILLIC = "Ж" * 5000        # 10000 bytes of UTF-16
SCRIPTS = ["Grüße", "Привет мир", "Γειά σου", "日本語テキスト", "emoji 😀"]


def book():
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    cells = [
        ("A1", 42, "General"), ("B1", 42, "0"), ("C1", 0.25, "0%"), ("D1", 1234.5, "#,##0.00"),
        ("E1", 12.5, "General"), ("F1", -3, "General"), ("G1", 1234567.891, "General"), ("H1", 0.1, "General"),
        ("A2", datetime.date(2019, 3, 4), "mm-dd-yy"), ("B2", datetime.date(2019, 3, 4), "yyyy-mm-dd"),
        ("C2", datetime.date(2019, 3, 4), "dd/mm/yyyy"), ("D2", datetime.datetime(2019, 3, 4, 12, 30), "yyyy-mm-dd hh:mm"),
        ("E2", datetime.datetime(2019, 3, 4, 12, 0, 0), "m/d/yy h:mm"), ("F2", datetime.date(2019, 3, 4), "d mmm yyyy"),
    ]
    for ref, value, fmt in cells:
        ws[ref] = value
        ws[ref].number_format = fmt
    ws["A3"] = True
    ws["B3"] = False
    ws["C3"] = "=1/0"
    ws["D3"] = "=NA()"
    ws["A4"] = "=SUM(A1,F1)"
    ws["B4"] = '="x"&"y"'
    ws["C6"] = "far"
    ws["A8"] = "merged"
    ws.merge_cells("A8:C8")
    ws["B10"] = "Example"
    ws["B10"].hyperlink = "https://example.com/a?b=1"
    for i in range(5):
        ws.cell(row=12, column=i + 1, value=i + 1)
    t = wb.create_sheet("Texts")
    for i, s in enumerate(SCRIPTS + [LONG_LATIN, LONG_CYRILLIC]):
        t.cell(row=i + 1, column=1, value=s)
    for i in range(300):
        t.cell(row=i + 10, column=2, value="item %d" % i)
    h = wb.create_sheet("Hidden")
    h["A1"] = "secret"
    h.sheet_state = "hidden"
    wb.create_sheet("Empty")
    return wb


def biff5():
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws["A1"] = "Grüße"
    ws["A2"] = 42
    ws["A3"] = datetime.date(2019, 3, 4)
    ws["A3"].number_format = "mm-dd-yy"
    ws["A4"] = 12.5
    ws["A5"] = True
    ws["A6"] = "#DIV/0!"
    ws["A6"].data_type = "e"
    return wb


def date1904():
    wb = openpyxl.Workbook()
    wb.epoch = CALENDAR_MAC_1904
    ws = wb.active
    ws.title = "Dates"
    ws["A1"] = datetime.date(2019, 3, 4)
    ws["A1"].number_format = "yyyy-mm-dd"
    return wb


def soffice(profile, args):
    subprocess.run(["soffice", "-env:UserInstallation=file://" + profile, "--headless"] + args, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def encrypt(profile, src, dst):
    """Stores src as a password-protected .xls through LibreOffice's UNO interface."""
    import uno
    from com.sun.star.beans import PropertyValue
    pipe = "kvxls%d" % os.getpid()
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
        doc.storeToURL(uno.systemPathToFileUrl(dst), (prop("FilterName", "MS Excel 97"), prop("Password", "secret")))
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


def check(path, want):
    """want: {sheet: {(row, col): (xlrd cell type, value)}} with 0-based rows and columns."""
    wb = xlrd.open_workbook(path, formatting_info=False)
    for sheet, cells in want.items():
        ws = wb.sheet_by_name(sheet)
        for (r, c), (ctype, value) in cells.items():
            got = ws.cell(r, c)
            same = got.value == value or (isinstance(value, float) and abs(got.value - value) < 1e-9)
            if got.ctype != ctype or not same:
                sys.exit("%s %s!%s: xlrd reads %r, want %r" % (path, sheet, (r, c), got, (ctype, value)))
    return wb


def main():
    work = tempfile.mkdtemp(prefix="kvxls")
    try:
        profile = os.path.join(work, "profile")
        book().save(os.path.join(work, "book.xlsx"))
        biff5().save(os.path.join(work, "biff5.xlsx"))
        date1904().save(os.path.join(work, "date1904.xlsx"))
        soffice(profile, ["--convert-to", "xls", "--outdir", work] +
                [os.path.join(work, n) for n in ("book.xlsx", "date1904.xlsx")])
        # LibreOffice no longer writes BIFF5; Gnumeric does.
        subprocess.run(["ssconvert", "--export-type=Gnumeric_Excel:excel_biff7", os.path.join(work, "biff5.xlsx"),
                        os.path.join(work, "biff5.xls")], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        encrypt(profile, os.path.join(work, "book.xlsx"), os.path.join(work, "encrypted.xls"))
        shutil.copy(os.path.join(work, "book.xls"), HERE)
        shutil.copy(os.path.join(work, "date1904.xls"), HERE)
        shutil.copy(os.path.join(work, "biff5.xls"), HERE)
        shutil.copy(os.path.join(work, "encrypted.xls"), HERE)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    N, T, B, E, X = xlrd.XL_CELL_NUMBER, xlrd.XL_CELL_TEXT, xlrd.XL_CELL_BOOLEAN, xlrd.XL_CELL_ERROR, xlrd.XL_CELL_DATE
    serial = 43528.0  # 2019-03-04 in the 1900 system
    wb = check(os.path.join(HERE, "book.xls"), {
        "Data": {(0, 0): (N, 42), (0, 1): (N, 42), (0, 2): (N, 0.25), (0, 3): (N, 1234.5), (0, 4): (N, 12.5),
                 (0, 5): (N, -3), (0, 6): (N, 1234567.891), (0, 7): (N, 0.1),
                 (1, 0): (X, serial), (1, 1): (X, serial), (1, 2): (X, serial), (1, 3): (X, serial + 0.5 + 1 / 48),
                 (1, 4): (X, serial + 0.5), (1, 5): (X, serial),
                 (2, 0): (B, 1), (2, 1): (B, 0), (2, 2): (E, 0x07), (2, 3): (E, 0x2A),
                 (3, 0): (N, 39), (3, 1): (T, "xy"), (5, 2): (T, "far"), (7, 0): (T, "merged"),
                 (9, 1): (T, "Example"), (11, 0): (N, 1), (11, 4): (N, 5)},
        "Texts": dict([((i, 0), (T, s)) for i, s in enumerate(SCRIPTS + [LONG_LATIN, LONG_CYRILLIC])] +
                      [((i + 9, 1), (T, "item %d" % i)) for i in range(300)]),
        "Hidden": {(0, 0): (T, "secret")},
    })
    if wb.sheet_names() != ["Data", "Texts", "Hidden", "Empty"] or wb.sheet_by_name("Empty").nrows != 0:
        sys.exit("book.xls: sheets %r" % wb.sheet_names())
    if wb.datemode != 0:
        sys.exit("book.xls: date mode %d" % wb.datemode)
    wb = check(os.path.join(HERE, "date1904.xls"), {"Dates": {(0, 0): (X, serial - 1462)}})
    if wb.datemode != 1:
        sys.exit("date1904.xls: date mode %d" % wb.datemode)
    wb = check(os.path.join(HERE, "biff5.xls"), {"Data": {(0, 0): (T, "Grüße"), (1, 0): (N, 42), (2, 0): (X, serial),
                                                          (3, 0): (N, 12.5), (4, 0): (B, 1), (5, 0): (E, 7)}})
    if wb.biff_version != 50:
        sys.exit("biff5.xls: BIFF version %d" % wb.biff_version)
    try:
        xlrd.open_workbook(os.path.join(HERE, "encrypted.xls"))
        sys.exit("encrypted.xls: xlrd reads it")
    except xlrd.XLRDError as e:
        if "encrypted" not in str(e):
            raise
    print("fixtures written and checked")


if __name__ == "__main__":
    main()

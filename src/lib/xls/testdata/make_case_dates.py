#!/usr/bin/python3
"""Makes the legacy workbooks of dates whose number formats are written in capitals: xlwt (Debian's
python3-xlwt) writes xlwt_dates.xls with the formats as given, LibreOffice converts that file to
libreoffice_dates.xls, writing the same formats in lower case. xlrd (python3-xlrd) reads both back and
checks that every value cell is the date 2019-03-04 (with 12:30 where the format shows a time) under the
format expected. Column A holds the format's text, column B the date.

Needs python3-xlwt, python3-xlrd and libreoffice-calc-nogui. Run from anywhere:
/usr/bin/python3 make_case_dates.py"""
import datetime
import os
import shutil
import subprocess
import sys
import tempfile

import xlrd
import xlwt

HERE = os.path.dirname(os.path.abspath(__file__))
# The format xlwt is given, then the format LibreOffice writes for it.
FORMATS = [
    ("YYYY-MM-DD", "yyyy\\-mm\\-dd"),
    ("DD/MM/YYYY", "dd/mm/yyyy"),
    ("DD.MM.YYYY", "dd\\.mm\\.yyyy"),
    ("MMM D, YYYY", 'mmm\\ d", "yyyy'),
    ("D MMM YYYY", "d\\ mmm\\ yyyy"),
    ("YY-M-D", "yy\\-m\\-d"),
    ("YYYY-MM-DD HH:MM", "yyyy\\-mm\\-dd\\ hh:mm"),
    ("Yyyy-Mm-Dd", "yyyy\\-mm\\-dd"),
]
DAY = datetime.datetime(2019, 3, 4)
SERIAL = 43528.0


def check(path, column):
    wb = xlrd.open_workbook(path, formatting_info=True)
    ws = wb.sheet_by_name("Dates")
    for r, formats in enumerate(FORMATS):
        cell = ws.cell(r, 1)
        fmt = wb.format_map[wb.xf_list[cell.xf_index].format_key].format_str
        want = SERIAL + (0.5 + 1 / 48 if "HH" in formats[0] else 0)
        if cell.ctype != xlrd.XL_CELL_DATE or abs(cell.value - want) > 1e-9 or fmt != formats[column]:
            sys.exit("%s row %d: xlrd reads %r under %r, want a date %r under %r" %
                     (path, r + 1, cell, fmt, want, formats[column]))


def main():
    work = tempfile.mkdtemp(prefix="kvxls")
    try:
        wb = xlwt.Workbook()
        ws = wb.add_sheet("Dates")
        for r, (fmt, _) in enumerate(FORMATS):
            ws.write(r, 0, fmt)
            value = DAY.replace(hour=12, minute=30) if "HH" in fmt else DAY
            ws.write(r, 1, value, xlwt.easyxf(num_format_str=fmt))
        src = os.path.join(work, "xlwt_dates.xls")
        wb.save(src)
        out = os.path.join(work, "lo")
        os.mkdir(out)
        subprocess.run(["soffice", "-env:UserInstallation=file://" + os.path.join(work, "profile"), "--headless",
                        "--convert-to", "xls", "--outdir", out, src], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.copy(src, os.path.join(HERE, "xlwt_dates.xls"))
        shutil.copy(os.path.join(out, "xlwt_dates.xls"), os.path.join(HERE, "libreoffice_dates.xls"))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    check(os.path.join(HERE, "xlwt_dates.xls"), 0)
    check(os.path.join(HERE, "libreoffice_dates.xls"), 1)
    print("fixtures written and checked")


if __name__ == "__main__":
    main()

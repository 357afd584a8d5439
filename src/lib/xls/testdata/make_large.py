#!/usr/bin/python3
"""Writes a large legacy workbook with xlwt (Debian's python3-xlwt): one sheet "Big" of ROWS rows, each
row a label "row <i>", the integer i, i / 4 and the date 2019-03-04 plus i days (format yyyy-mm-dd).
The reader's speed test makes it at test time: /usr/bin/python3 make_large.py OUT.xls ROWS"""
import datetime
import sys

import xlwt

out, rows = sys.argv[1], int(sys.argv[2])
wb = xlwt.Workbook()
ws = wb.add_sheet("Big")
date = xlwt.easyxf(num_format_str="yyyy-mm-dd")
base = datetime.date(2019, 3, 4)
for i in range(rows):
    ws.write(i, 0, "row %d" % i)
    ws.write(i, 1, i)
    ws.write(i, 2, i / 4)
    ws.write(i, 3, base + datetime.timedelta(days=i % 1000), date)
wb.save(out)

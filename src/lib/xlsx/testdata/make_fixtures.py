#!/usr/bin/env python3
"""Writes the workbooks other programs make, for the edit and save tests:

openpyxl_book.xlsx      made by openpyxl (texts as inline strings, dates as t="d" cells); one text and one
                        formula column are then rewritten the way Excel writes them, as openpyxl writes
                        neither rich text nor shared formulas: Data!E2 a bold run, a plain run and a
                        phonetic run, Data!C2:C5 one shared formula. Sheet Scores holds a table and two comments.
libreoffice_book.xlsx   openpyxl_book.xlsx opened and saved again by LibreOffice (soffice --convert-to),
                        which writes every part its own way (texts as shared strings, E2 with its runs).

Run from this folder: python3 make_fixtures.py (needs python3-openpyxl and libreoffice-calc-nogui)."""
import datetime
import os
import re
import shutil
import subprocess
import tempfile
import zipfile

import openpyxl
from openpyxl.comments import Comment
from openpyxl.formatting.rule import CellIsRule, FormulaRule
from openpyxl.styles import Font, PatternFill
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.worksheet.datavalidation import DataValidation
from openpyxl.worksheet.hyperlink import Hyperlink
from openpyxl.worksheet.table import Table

wb = openpyxl.Workbook()
wb.iso_dates = True  # datetimes are written as t="d" cells
data = wb.active
data.title = "Data"
data.append(["Item", "Amount", "Double", "When", "Note"])
for row, (item, amount) in enumerate([("a", 10), ("b", 20), ("c", 30), ("d", 40)], start=2):
    data.append([item, amount, f"=B{row}*2"])
data["D2"] = datetime.datetime(2019, 3, 14)
data["D3"] = 43538
data["D3"].number_format = "yyyy-mm-dd"
data["D3"].fill = PatternFill("solid", fgColor="FFFF00")
data["E2"] = "RICH-TEXT-ITEM"
data["F1"] = "Merged"
data.merge_cells("F1:G1")
data.merge_cells("F3:G4")
data["A2"].hyperlink = "https://example.com/a"
data["A4"].hyperlink = Hyperlink(ref="A4", location="Summary!A1")
data.conditional_formatting.add("B2:B5", CellIsRule(operator="greaterThan", formula=["15"],
                                                    fill=PatternFill("solid", fgColor="FFC7CE")))
data.conditional_formatting.add("A2:A5", FormulaRule(formula=["$B2>25"], font=Font(bold=True)))
items = DataValidation(type="list", formula1='"a,b,c,d"')
items.add("A2:A5")
data.add_data_validation(items)
whole = DataValidation(type="whole", operator="between", formula1="0", formula2="100")
whole.add("B3")
data.add_data_validation(whole)
data.auto_filter.ref = "A1:E5"
data.print_area = "A1:E5"
data.print_title_rows = "1:1"
wb.defined_names.append(DefinedName("Amounts", attr_text="Data!$B$2:$B$5"))

summary = wb.create_sheet("Summary")
summary["A1"] = "=SUM(Data!B2:B4)"
summary["A2"] = "=Data!B3"
summary["A3"] = "=SUM(Data!B:B)"
summary["A4"] = "=SUM(Amounts)"
summary["A5"] = "=Data!C5"
summary["B1"] = "=A1*2"

scores = wb.create_sheet("Scores")
for row in [["Name", "Score"], ["Ann", 3], ["Ben", 5], ["Cid", 7]]:
    scores.append(row)
scores.add_table(Table(displayName="ScoreTable", ref="A1:B4"))
scores["B3"].comment = Comment("Ben's best", "Ann")
scores["B4"].comment = Comment("Cid's best", "Ann")
wb.save("openpyxl_book.xlsx")

# The rich text item and the shared formula, as Excel writes them.
RICH = ('<is><r><rPr><b/><sz val="11"/></rPr><t>Bold</t></r><r><t xml:space="preserve"> plain</t></r>'
        '<rPh sb="0" eb="4"><t>boru</t></rPh><phoneticPr fontId="1"/></is>')
with zipfile.ZipFile("openpyxl_book.xlsx") as z:
    parts = {n: z.read(n) for n in z.namelist()}
sheet = parts["xl/worksheets/sheet1.xml"].decode()
sheet = sheet.replace("<is><t>RICH-TEXT-ITEM</t></is>", RICH)
sheet = sheet.replace("<f>B2*2</f>", '<f t="shared" ref="C2:C5" si="0">B2*2</f>')
for row in (3, 4, 5):
    sheet = sheet.replace(f"<f>B{row}*2</f>", '<f t="shared" si="0"/>')
parts["xl/worksheets/sheet1.xml"] = sheet.encode()
assert "<b/>" in sheet and sheet.count('t="shared"') == 4
with zipfile.ZipFile("openpyxl_book.xlsx", "w", zipfile.ZIP_DEFLATED) as z:
    for name, text in parts.items():
        z.writestr(name, text)

with tempfile.TemporaryDirectory() as tmp:
    subprocess.run(["soffice", f"-env:UserInstallation=file://{tmp}/profile", "--headless",
                    "--convert-to", "xlsx", "--outdir", tmp, "openpyxl_book.xlsx"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    shutil.copy(os.path.join(tmp, "openpyxl_book.xlsx"), "libreoffice_book.xlsx")

#!/usr/bin/env python3
"""Writes foreign.xlsx: a small workbook made by hand with zipfile, the way another producer lays one out
(prefixed elements, rich and inline strings, cells without addresses, a cached formula, dates, an error,
an extra part that readers must keep). Run from this folder: python3 make_foreign.py"""
import zipfile

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG = "http://schemas.openxmlformats.org/package/2006/relationships"

parts = {
    "[Content_Types].xml": f"""<?xml version="1.0" encoding="UTF-8"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
  <Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>
  <Default Extension="xml" ContentType="application/xml"/>
  <Override PartName="/book/main.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>
  <Override PartName="/book/s1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>
  <Override PartName="/book/s2.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>
  <Override PartName="/book/strings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>
  <Override PartName="/book/look.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>
  <Override PartName="/book/calc.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml"/>
  <Override PartName="/extra/notes.xml" ContentType="application/xml"/>
</Types>""",
    "_rels/.rels": f"""<?xml version="1.0" encoding="UTF-8"?>
<Relationships xmlns="{PKG}">
  <Relationship Id="R1" Type="{REL}/officeDocument" Target="/book/main.xml"/>
</Relationships>""",
    "book/main.xml": f"""<?xml version="1.0" encoding="UTF-8"?>
<x:workbook xmlns:x="{MAIN}" xmlns:rel="{REL}">
  <x:bookViews><x:workbookView activeTab="1"/></x:bookViews>
  <x:sheets>
    <x:sheet name="Summary" sheetId="7" rel:id="S1"/>
    <x:sheet name="Data" sheetId="3" rel:id="S2"/>
  </x:sheets>
</x:workbook>""",
    "book/_rels/main.xml.rels": f"""<?xml version="1.0" encoding="UTF-8"?>
<Relationships xmlns="{PKG}">
  <Relationship Id="S1" Type="{REL}/worksheet" Target="s1.xml"/>
  <Relationship Id="S2" Type="{REL}/worksheet" Target="./s2.xml"/>
  <Relationship Id="T" Type="{REL}/sharedStrings" Target="strings.xml"/>
  <Relationship Id="L" Type="{REL}/styles" Target="look.xml"/>
  <Relationship Id="C" Type="{REL}/calcChain" Target="calc.xml"/>
</Relationships>""",
    "book/strings.xml": f"""<?xml version="1.0" encoding="UTF-8"?>
<x:sst xmlns:x="{MAIN}" count="4" uniqueCount="4">
  <x:si><x:t>Name</x:t></x:si>
  <x:si><x:t>Age</x:t></x:si>
  <x:si><x:r><x:rPr><x:b/></x:rPr><x:t xml:space="preserve">Ada </x:t></x:r><x:r><x:t>Lovelace</x:t></x:r><x:rPh><x:t>ignored</x:t></x:rPh></x:si>
  <x:si><x:t>line_x000A_break</x:t></x:si>
</x:sst>""",
    "book/look.xml": f"""<?xml version="1.0" encoding="UTF-8"?>
<x:styleSheet xmlns:x="{MAIN}">
  <x:numFmts count="1"><x:numFmt numFmtId="164" formatCode="yyyy\\-mm\\-dd hh:mm"/></x:numFmts>
  <x:fonts count="1"><x:font><x:sz val="10"/><x:name val="Arial"/></x:font></x:fonts>
  <x:fills count="1"><x:fill><x:patternFill patternType="none"/></x:fill></x:fills>
  <x:borders count="1"><x:border/></x:borders>
  <x:cellStyleXfs count="1"><x:xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></x:cellStyleXfs>
  <x:cellXfs count="3">
    <x:xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>
    <x:xf numFmtId="14" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>
    <x:xf numFmtId="164" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>
  </x:cellXfs>
</x:styleSheet>""",
    # Summary: a header row, two data rows, cells partly without addresses.
    "book/s1.xml": f"""<?xml version="1.0" encoding="UTF-8"?>
<x:worksheet xmlns:x="{MAIN}" xmlns:rel="{REL}">
  <x:sheetViews><x:sheetView workbookViewId="0"/></x:sheetViews>
  <x:cols><x:col min="1" max="2" width="14.5" customWidth="1"/></x:cols>
  <x:sheetData>
    <x:row r="1"><x:c t="s"><x:v>0</x:v></x:c><x:c t="s"><x:v>1</x:v></x:c></x:row>
    <x:row><x:c r="A2" t="s"><x:v>2</x:v></x:c><x:c r="B2"><x:v>36</x:v></x:c></x:row>
    <x:row r="3"><x:c r="A3" t="inlineStr"><x:is><x:t>Grace</x:t></x:is></x:c><x:c r="B3"><x:v>45.5</x:v></x:c></x:row>
  </x:sheetData>
  <x:mergeCells count="1"><x:mergeCell ref="D1:E1"/></x:mergeCells>
</x:worksheet>""",
    # Data: formulas with cached values, a boolean, an error, dates, an escaped text, a sparse row.
    "book/s2.xml": f"""<?xml version="1.0" encoding="UTF-8"?>
<x:worksheet xmlns:x="{MAIN}">
  <x:sheetData>
    <x:row r="1">
      <x:c r="A1"><x:v>2</x:v></x:c><x:c r="B1"><x:v>3</x:v></x:c>
      <x:c r="C1"><x:f>A1*B1</x:f><x:v>6</x:v></x:c>
      <x:c r="D1" t="str"><x:f>"x"&amp;A1</x:f><x:v>x2</x:v></x:c>
    </x:row>
    <x:row r="2"><x:c r="A2" t="b"><x:v>1</x:v></x:c><x:c r="B2" t="e"><x:v>#DIV/0!</x:v></x:c></x:row>
    <x:row r="3"><x:c r="A3" s="1"><x:v>43861</x:v></x:c><x:c r="B3" s="2"><x:v>43861.586805555555</x:v></x:c></x:row>
    <x:row r="5"><x:c r="C5" t="s"><x:v>3</x:v></x:c></x:row>
  </x:sheetData>
</x:worksheet>""",
    "book/calc.xml": f"""<?xml version="1.0" encoding="UTF-8"?>
<calcChain xmlns="{MAIN}"><c r="C1" i="2"/></calcChain>""",
    "extra/notes.xml": """<?xml version="1.0" encoding="UTF-8"?><notes>kept as it is</notes>""",
}

with zipfile.ZipFile("foreign.xlsx", "w", zipfile.ZIP_DEFLATED) as z:
    for name, text in parts.items():
        z.writestr(name, text)

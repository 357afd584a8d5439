"""The document nodes against the Python tools a user would otherwise run, on the same files made here:
csv-read of a 100 MiB CSV file of quoted fields against Python's csv module reading it into a list, and
excel-open + get-range of a 50,000 x 5 workbook (written by openpyxl) against openpyxl loading it and reading
the range. Each side runs in a fresh process, several times; the medians of its time and of its peak memory
rise (highest resident memory during the work less the resident memory before it) are printed with the
ratios and their goals.

  /usr/bin/python3 documents_bench.py --bench PATH/documents_bench [--runs N] [--mb SIZE]
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile

import openpyxl

# The measuring part of each Python side, run as its own process: the same figures documents_bench
# prints.
PY_PROLOGUE = r"""
import sys, time
def status_mb(key):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) / 1024.0
    return 0.0
path = sys.argv[1]
before = status_mb("VmRSS")
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
t0 = time.perf_counter()
"""
PY_EPILOGUE = r"""
seconds = time.perf_counter() - t0
print("seconds %.3f" % seconds)
print("peak_rise_mb %.1f" % (status_mb("VmHWM") - before))
"""
PY_CSV = PY_PROLOGUE + r"""
import csv
with open(path, newline="", encoding="utf-8") as f:
    rows = list(csv.reader(f))
""" + PY_EPILOGUE
PY_EXCEL = PY_PROLOGUE + r"""
import openpyxl
wb = openpyxl.load_workbook(path)
rows = [[c.value for c in r] for r in wb.active["A1:E50000"]]
""" + PY_EPILOGUE


def make_csv(path: str, size_mb: int) -> int:
    """Writes records of quoted fields (separators and doubled quotes inside) until the file holds
    size_mb MiB; returns the number of data records."""
    limit = size_mb << 20
    n = 0
    with open(path, "w", newline="", encoding="utf-8") as f:
        f.write("id,name,email,amount,note\r\n")
        written = 0
        chunk = []
        while written < limit:
            line = '%d,"Surname%d, Given%d",user%d@example.org,%d.%02d,"said ""hi"" %d times"\r\n' % (
                n, n % 977, n % 113, n, n % 9973, n % 100, n % 7)
            chunk.append(line)
            written += len(line)
            n += 1
            if len(chunk) == 10000:
                f.write("".join(chunk))
                chunk = []
        f.write("".join(chunk))
    return n


def make_xlsx(path: str, rows: int = 50000) -> None:
    wb = openpyxl.Workbook(write_only=True)
    ws = wb.create_sheet("Data")
    ws.append(["Id", "Name", "City", "Amount", "Note"])
    for i in range(1, rows):
        ws.append([i, "Name %d" % (i % 1000), "City %d" % (i % 97), (i * 37 % 100000) / 100.0, "note %d" % i])
    wb.save(path)


def measure(cmd: list, runs: int) -> dict:
    """Median of each figure over runs fresh processes."""
    seen = {}
    for _ in range(runs):
        out = subprocess.run(cmd, check=True, capture_output=True, text=True, timeout=600).stdout
        for line in out.splitlines():
            key, value = line.split()
            seen.setdefault(key, []).append(float(value))
    return {k: statistics.median(v) for k, v in seen.items()}


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--bench", required=True)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--mb", type=int, default=100)
    args = ap.parse_args()
    py = "/usr/bin/python3"
    with tempfile.TemporaryDirectory(prefix="kv-documents-bench-") as tmp:
        csv_path = os.path.join(tmp, "large.csv")
        records = make_csv(csv_path, args.mb)
        print("csv_file_mb %.1f records %d" % (os.path.getsize(csv_path) / (1 << 20), records))
        ours = measure([args.bench, "csv", csv_path], args.runs)
        theirs = measure([py, "-c", PY_CSV, csv_path], args.runs)
        print("csv_read_ours_s %.3f peak_rise_mb %.0f (output message %.0f MiB)" % (
            ours["seconds"], ours["peak_rise_mb"], ours["output_mb"]))
        print("csv_read_python_s %.3f peak_rise_mb %.0f" % (theirs["seconds"], theirs["peak_rise_mb"]))
        print("csv_read_vs_python_time %.3f (python/ours, goal at least 1)" % (
            theirs["seconds"] / ours["seconds"]))
        print("csv_read_vs_python_memory %.3f (ours/python peak rise, goal at most 1.5)" % (
            ours["peak_rise_mb"] / theirs["peak_rise_mb"]))
        os.remove(csv_path)

        xlsx_path = os.path.join(tmp, "large.xlsx")
        make_xlsx(xlsx_path)
        ours = measure([args.bench, "excel", xlsx_path], args.runs)
        theirs = measure([py, "-c", PY_EXCEL, xlsx_path], args.runs)
        print("excel_open_range_ours_s %.3f peak_rise_mb %.0f (output message %.1f MiB)" % (
            ours["seconds"], ours["peak_rise_mb"], ours["output_mb"]))
        print("excel_open_range_openpyxl_s %.3f peak_rise_mb %.0f" % (theirs["seconds"], theirs["peak_rise_mb"]))
        print("excel_open_range_vs_openpyxl_time %.3f (openpyxl/ours, goal at least 5: stay well ahead)" % (
            theirs["seconds"] / ours["seconds"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
